#include "JOVDisplayText.h"

#include "JOVDriveObjectProxy.h"
#include "JOVExplorerApplication.h"
#include "JOVFilerShell.h"

namespace {

QString dateTimeText(const QLocale& locale, const QDateTime& dateTime) {
  return dateTime.toString(shortDateFormatOf(locale) + QStringLiteral(" hh:mm:ss"));
}

}  // namespace

QString makeCharacterText(QChar ch) {
  const unsigned code = ch.unicode();
  if (code < 32) return QString::asprintf("Control character(U+%04X)", code);
  if (code == 127) return QString::asprintf("(DEL) (U+%04X)", code);
  // The character itself, also beyond Latin-1 (a surrogate half is shown as its code alone).
  if (ch.isSurrogate()) return QString::asprintf("(U+%04X)", code);
  return QString(ch) + QString::asprintf(" (U+%04X)", code);
}

void getJOVDriveDisplayName(const std::shared_ptr<JOVDriveObjectProxy>& drive, QString& out) {
  if (!drive) return;
  formatJOVDriveDisplayName(drive, out, drive->getVolumeLabel());
}

void formatJOVDriveDisplayName(const std::shared_ptr<JOVDriveObjectProxy>& drive, QString& out,
                               const std::u16string& label) {
  if (!drive) return;
  const std::u16string root = drive->getDriveRoot();
  if (root.empty()) return;
  out = QStringLiteral("%1 (%2)").arg(QString::fromStdU16String(label), QString::fromStdU16String(root));
}

QString toHexString(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size() * 2);
  for (char byte : bytes) text += QStringLiteral("%1").arg(static_cast<uint8_t>(byte), 2, 16, QChar(u'0'));
  return text;
}

bool isYearFirstLocale(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::Japanese:
      return locale.territory() == QLocale::Japan;
    case QLocale::Chinese:
    case QLocale::Korean:
      return true;
    default:
      return false;
  }
}

QString shortDateFormatOf(const QLocale& locale) {
  return isYearFirstLocale(locale) ? QStringLiteral("yyyy/MM/dd") : QStringLiteral("MM/dd/yyyy");
}

QLocale filerSystemLocale() {
  static const QLocale locale = JOVExplorerApplication::getSystemLocal();
  return locale;
}

void convertDateFormat(const QLocale& from, const QLocale& to, const QString& text, QString& out) {
  if (from == to) {
    out = text;
    return;
  }
  const QDate date = QDate::fromString(text, shortDateFormatOf(from));
  out = date.isValid() ? date.toString(shortDateFormatOf(to)) : QString();
}

void dateToLocaleString(const QDate& date, QString& out) {
  if (date.isValid()) out = date.toString(shortDateFormatOf(filerSystemLocale()));
}

void dateTimeToDisplayString(const QDateTime& dateTime, QString& out) {
  if (dateTime.isValid()) out = dateTimeText(filerSystemLocale(), dateTime);
}

void dateTimeToLocaleDisplayString(const QLocale& locale, const QDateTime& dateTime, QString& out) {
  if (dateTime.isValid()) out = dateTimeText(locale, dateTime);
}
