// The parser of an FTP folder listing (see FTPList.h).
#include "FTPList.h"

#include "FtpAccess.h"
#include "FtpListLine.h"
#include "FtpLog.h"

namespace {

constexpr char16_t kLogSource[] = u"FTPList";

// Dates are read field by field in the C locale's terms (English month abbreviations, any case):
// one local date-time is made per line, as the local-time conversion is the costly part.
int monthOf(QStringView name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (name.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0) return i + 1;
  }
  return 0;
}

// A number of minDigits to maxDigits decimal digits; -1 otherwise.
int number(QStringView text, int minDigits, int maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return -1;
  int value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

QDateTime localDateTime(int year, int month, int day, int hour = 0, int minute = 0) {
  const QDate date(year, month, day);
  const QTime time(hour, minute);
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

// "Nov 5" and "12:34", without a year: this year, unless the month is two or more after this
// month (or the day does not exist this year), then last year.
QDateTime unixDateWithTime(const FtpListLine& fields, const QDate& today) {
  const int month = monthOf(fields.month);
  const int day = number(fields.day, 1, 2);
  const int hour = number(QStringView(fields.time).left(2), 2, 2);
  const int minute = number(QStringView(fields.time).mid(3), 2, 2);
  const bool thisYear = QDate(today.year(), month, day).isValid() && month < today.month() + 2;
  return localDateTime(thisYear ? today.year() : today.year() - 1, month, day, hour, minute);
}

// "Mar 1 2019".
QDateTime unixDateWithYear(const FtpListLine& fields) {
  return localDateTime(number(fields.year, 4, 4), monthOf(fields.month), number(fields.day, 1, 2));
}

// "01-05-24" and "09:15AM": two-digit years up to 70 are 2000 to 2070, the others 1971 to 1999.
QDateTime dosDate(const QString& date, const QString& time) {
  const int month = number(QStringView(date).left(2), 2, 2);
  const int day = number(QStringView(date).mid(3, 2), 2, 2);
  int year = 1900 + number(QStringView(date).mid(6, 2), 2, 2);
  if (year <= 1970) year += 100;
  int hour = number(QStringView(time).left(2), 2, 2);
  const int minute = number(QStringView(time).mid(3, 2), 2, 2);
  const QStringView half = QStringView(time).mid(5);
  const bool pm = half.compare(QLatin1String("pm"), Qt::CaseInsensitive) == 0;
  if ((!pm && half.compare(QLatin1String("am"), Qt::CaseInsensitive) != 0) || hour < 1 || hour > 12) return {};
  hour = hour % 12 + (pm ? 12 : 0);
  return localDateTime(year, month, day, hour, minute);
}

bool sizeOf(const QString& text, int64_t& size) {
  bool ok = false;
  size = text.toLongLong(&ok, 10);
  return ok;
}

// A name that, joined to the listed folder, would name anything but an entry of that folder.
bool escapesFolder(const QString& name) {
  return name == QStringLiteral(".") || name == QStringLiteral("..") || name.trimmed().isEmpty() ||
         name.contains(u'/') || name.contains(u'\\');
}

}  // namespace

FTPList::FTPList(const QString& hostName, const QString& folder, QList<FtpFileInfo>* output,
                 std::shared_ptr<JOVUtil::Lock> completion)
    : m_hostName(hostName), m_folder(folder), m_output(output) {
  m_thread = boost::thread([this, completion] { parseThread(completion); });
}

FTPList::~FTPList() {
  transferFinished();
  if (m_thread.joinable()) m_thread.join();
}

void FTPList::listLine(const QString& line) {
  {
    std::lock_guard guard(m_lineMutex);
    m_lines.append(line);
  }
  m_lineCond.notify_all();
}

void FTPList::transferFinished() {
  {
    std::lock_guard guard(m_lineMutex);
    m_finished = true;
  }
  m_lineCond.notify_all();
}

void FTPList::cancel() {
  {
    std::lock_guard guard(m_lineMutex);
    m_cancelled = true;
  }
  transferFinished();
}

void FTPList::deliver(const QString& line) {
  FtpFileInfo info(m_hostName, m_folder);
  if (!parseLine(line, info)) return;
  if (m_output) {
    // The requester is blocked on the completion lock until the parse is done.
    m_output->append(info);
    return;
  }
  {
    std::lock_guard guard(m_entryMutex);
    m_entries.append(info);
  }
  m_entryCond.notify_all();
}

void FTPList::parseThread(std::shared_ptr<JOVUtil::Lock> completion) {
  for (;;) {
    QString line;
    {
      std::unique_lock guard(m_lineMutex);
      m_lineCond.wait(guard, [this] { return m_cancelled || m_finished || !m_lines.isEmpty(); });
      if (m_cancelled || m_finished) break;
      line = m_lines.takeFirst();
    }
    deliver(line);
  }
  // The transfer has ended: nobody adds lines any more.
  for (;;) {
    QString line;
    {
      std::lock_guard guard(m_lineMutex);
      if (m_cancelled || m_lines.isEmpty()) break;
      line = m_lines.takeFirst();
    }
    deliver(line);
  }
  {
    std::lock_guard guard(m_entryMutex);
    m_parseDone = true;
  }
  m_entryCond.notify_all();
  if (completion) completion->unlock();
}

bool FTPList::nextEntry(JOVUtil::Lock* callerLock, FtpFileInfo* out) {
  std::unique_lock guard(m_entryMutex);
  m_entryCond.wait(guard, [this] { return m_parseDone || !m_entries.isEmpty(); });
  const bool result = !m_entries.isEmpty();
  if (result && out) *out = m_entries.takeFirst();
  m_lastNext = result;
  if (callerLock) callerLock->unlock();
  return result;
}

bool FTPList::parseLine(const QString& line, FtpFileInfo& info, const QDate& today) {
  FtpListLine fields;
  switch (FtpListLine::parse(line, fields)) {
    case FtpListLine::Shape::Entry:
      break;
    case FtpListLine::Shape::NoEntry:
      return false;
    case FtpListLine::Shape::Unfit:
      FTP_LOG(u"FTPList::parseLine", QStringLiteral("A listing line of no known form was left out: %1").arg(line));
      return false;
  }
  int64_t size = 0;
  if (fields.form != FtpListLine::Form::DosOther && !sizeOf(fields.size, size)) {
    FTP_LOG(u"FTPList::parseLine", QStringLiteral("A listing line whose size does not fit was left out: %1").arg(line));
    return false;
  }
  if (fields.isUnix() && fields.permissions.front() == u'l') return false;  // symbolic links are not listed
  if (escapesFolder(fields.name)) {
    FTP_LOG(u"FTPList::parseLine", QStringLiteral("A listing line naming no entry of the folder was left out: %1").arg(line));
    return false;
  }
  uint32_t attributes = 0;
  QDateTime modified;
  switch (fields.form) {
    case FtpListLine::Form::UnixTime:
      modified = unixDateWithTime(fields, today);
      break;
    case FtpListLine::Form::UnixYear:
      modified = unixDateWithYear(fields);
      break;
    case FtpListLine::Form::DosSize:
    case FtpListLine::Form::DosOther:
      modified = dosDate(fields.date, fields.time);
      break;
  }
  if (fields.isUnix()) {
    // The owner's write and execute places of the permission digits.
    const int owner = Valdorn::CFtpAccess::AttrStrToNumber(fields.permissions.toStdWString()) >> 8;
    if (!(owner & 2)) attributes |= FtpFileInfo::kAttrReadOnly;
    if (owner & 1) attributes |= FtpFileInfo::kAttrExecute;
  }
  const bool folder = fields.isFolder();
  if (folder) attributes |= FtpFileInfo::kAttrFolder;
  info.name = fields.name;
  info.dir = folder;
  info.fileSize = size;
  info.modified = modified;
  info.attributes = attributes;
  return true;
}
