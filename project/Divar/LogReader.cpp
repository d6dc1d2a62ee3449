#include "LogReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTime>

#include <memory>

#include "DivarLog.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"

namespace {

constexpr const WCHAR* kSource = u"LogReader";

bool allDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// The date digits of an accepted log file name, empty for any other name.
QString dateDigitsOfName(const QString& name) {
  const qsizetype log = name.lastIndexOf(QStringLiteral(".log"), -1, Qt::CaseSensitive);
  const qsizetype underscore = name.indexOf(u'_');
  if (log < 0 || underscore < 0) return {};
  const qsizetype dateStart = underscore + 1;
  const qsizetype second = name.indexOf(u'_', dateStart);
  if (second < 0 || second > log) {
    if (log - dateStart != 8) return {};
  } else {
    if (second != dateStart + 8 || !allDigits(QStringView(name).mid(second + 1, log - second - 1))) return {};
  }
  const QString digits = name.mid(dateStart, 8);
  return allDigits(digits) ? digits : QString();
}

// Skips white space, then reads an unsigned decimal number; false without a digit.
bool readNumber(const QString& line, qsizetype& at, unsigned long& value) {
  while (at < line.size() && line[at].isSpace()) ++at;
  const qsizetype start = at;
  value = 0;
  while (at < line.size() && line[at] >= u'0' && line[at] <= u'9') {
    // Saturates: a value this large is out of range for a time of day anyway.
    if (value < 100000000ul) value = value * 10 + static_cast<unsigned long>(line[at].unicode() - u'0');
    ++at;
  }
  return at > start;
}

bool readChar(const QString& line, qsizetype& at, QChar c) {
  if (at >= line.size() || line[at] != c) return false;
  ++at;
  return true;
}

void skipSpace(const QString& line, qsizetype& at) {
  while (at < line.size() && line[at].isSpace()) ++at;
}

int messageType(QChar level) {
  switch (level.unicode()) {
    case u'1': return LogMessage::Information;
    case u'2': return LogMessage::Warning;
    case u'3': return LogMessage::Error;
    default: return 0;
  }
}

int timeField(unsigned long value) { return value > 100000ul ? -1 : static_cast<int>(value); }

}  // namespace

bool parseLogLine(const QString& line, QChar& level, unsigned long (&time)[4], QString& message) {
  qsizetype at = 0;
  if (!readChar(line, at, u'[') || at >= line.size()) return false;
  level = line[at++];
  if (!readChar(line, at, u']')) return false;
  skipSpace(line, at);
  unsigned long fraction = 0;
  if (!readChar(line, at, u'[') || !readNumber(line, at, time[0]) || !readChar(line, at, u':') ||
      !readNumber(line, at, time[1]) || !readChar(line, at, u':') || !readNumber(line, at, time[2]) ||
      !readChar(line, at, u':') || !readNumber(line, at, time[3]) || !readChar(line, at, u'.') ||
      !readNumber(line, at, fraction)) {
    return false;
  }
  // The closing bracket and the blank after it are matched but not required for the six values.
  if (readChar(line, at, u']')) skipSpace(line, at);
  message = line.mid(at);
  return true;
}

LogReader::LogReader(const QString& logFolder) : folder_(logFolder.isEmpty() ? JOVUtil::getLogPath() : logFolder) {
  // The export's result reaches this object queued from the exporter's thread.
  qRegisterMetaType<LogExportResult>("LogExportResult");
}

LogReader::~LogReader() = default;

void LogReader::findLogFiles(const QString& dateDigits, QSet<QString>& dates, QStringList& paths) {
  const QString prefix = QStringLiteral("JOVF_") + dateDigits;
  QDir dir(JOVUtil::toHostPath(folder_));
  dir.setNameFilters(QStringList{prefix + QStringLiteral(".log"), prefix + QStringLiteral("_*.log")});
  dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  for (const QString& name : dir.entryList()) {
    const QString digits = dateDigitsOfName(name);
    if (digits.isEmpty()) continue;
    dates.insert(digits.left(4) + u'/' + digits.mid(4, 2) + u'/' + digits.mid(6, 2));
    paths.append(folder_ + u'/' + name);
  }
}

boost::shared_ptr<QSet<QString>> LogReader::getLogDateList() {
  auto dates = boost::make_shared<QSet<QString>>();
  QStringList paths;
  findLogFiles(QStringLiteral("????????"), *dates, paths);
  return dates;
}

boost::shared_ptr<LogMessageList> LogReader::getLogMessageList(uint8_t typeMask, const QString& date) {
  auto list = boost::make_shared<LogMessageList>();
  const QString digits = date.mid(0, 4) + date.mid(5, 2) + date.mid(8, 2);
  QSet<QString> dates;
  QStringList paths;
  findLogFiles(digits, dates, paths);
  for (const QString& path : paths) {
    QFile file(JOVUtil::toHostPath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LogReader::getLogMessageList", u"log file %s open error",
                path.toStdU16String());
      continue;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
      QChar level;
      unsigned long time[4] = {};
      QString text;
      if (!parseLogLine(line, level, time, text)) continue;
      const int type = messageType(level);
      if ((type & typeMask) == 0) continue;
      const QTime at(timeField(time[0]), timeField(time[1]), timeField(time[2]), timeField(time[3]));
      list->append(LogMessage{type, at.toString(QStringLiteral("hh:mm:ss.zzz")), text});
    }
  }
  return list;
}

void LogReader::exportLog(const QString& path, bool includeDriveLog) {
  // An export still held counts as failed before the next one starts.
  if (exporter_) emit on_finished_logExport(2);
  auto exporter = boost::make_shared<LogExporter>(exportSources, folder_);
  exporter->moveToThread(&exporter->thread);
  exporter->thread.start(QThread::InheritPriority);
  exporter_ = exporter;
  connect(exporter.get(), &LogExporter::on_finished_logExport, this, &LogReader::on_finished_logExportAsync);
  exporter->path = path;
  exporter->includeDriveLog = includeDriveLog;

  // Deleted once it has closed.
  auto dialog = std::make_unique<JOVEngineTerminatorDialog>(false);
  JOVEngineTerminatorDialog* shown = dialog.get();
  connect(shown, qOverload<>(&JOVEngineTerminatorDialog::start), exporter.get(), &LogExporter::doExportLogAsync);
  connect(exporter.get(), &LogExporter::on_finish, shown, &QDialog::reject);
  connect(exporter.get(), &LogExporter::addMessage, shown, &JOVEngineTerminatorDialog::on_addMessage);
  dialog->setMessage(exportMessage());
  dialog->on_addMessage(QStringLiteral("\n\n"));
  dialog->setWindowTitle(QCoreApplication::translate("LogReader", "Log"));
  dialog->emitStartOnShow = true;
  dialog->exec();
}

QString LogReader::exportMessage() {
  return QCoreApplication::translate(
      "LogReader",
      "Exporting logs.\nDo not inject the cartridge; do not turn off the drive; do not disconnect cables during "
      "exporting.");
}

void LogReader::on_finished_logExportAsync(LogExportResult isSuccess) {
  emit on_finished_logExport(isSuccess);
  exporter_.reset();
}
