// Job-group reports: the groups with their dates, status and counters, then every job with its paths,
// size, MD5 and result, as text or as CSV (UTF-16 LE with its byte-order mark, CR LF line ends). The
// values are read through the groups' proxies; the manager lock is held only to copy the list, so a long
// report never stalls the job manager or the executions' progress reports.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <limits>

#include "DivarLog.h"
#include "JOVEngineTypes.h"
#include "JOVHostPath.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "SizeText.h"

namespace {

constexpr const char16_t* kSource = u"JobManager";
constexpr const char16_t* kFunction = u"JobManager::reportOutput";

// Control characters of a path or name would break the line: each becomes "_".
QString printable(const std::u16string& text) {
  QString shown = QString::fromStdU16String(text);
  for (QChar& c : shown) {
    if ((c.unicode() >= 1 && c.unicode() <= 0x1F) || c.unicode() == 0x7F) c = u'_';
  }
  return shown;
}

QString dateText(const QDateTime& when) {
  return when.isValid() ? when.toString(QStringLiteral("yyyyMMdd HH:mm:ss")) : QString();
}

// Writes one group in either form.
class ReportWriter {
 public:
  ReportWriter(QTextStream& out, bool csv) : out_(out), csv_(csv) {}

  void group(JobGroupProxy& group) {
    const QString rule = QString(22, u'-'), wide = QString(74, u'-');
    group.countJobStatus();
    line(rule);
    label(u"Job Group ID : ", QString::number(group.getJobGroupID()));
    line(rule);
    label(u"Cartridge : ", QString::fromStdU16String(group.getCartridgeName()));
    line({});
    label(u"Registration : ", dateText(group.getRegistrationDateTime()));
    label(u"Start : ", dateText(group.getStartDateTime()));
    label(u"End : ", dateText(group.getEndDateTime()));
    line({});
    label(u"Status : ", JobGroupStatus{group.getStatus()}.getLogString());
    label(u"Total Number of Jobs : ", QString::number(group.getJobNumber()));
    label(u"Finished : ", QString::number(group.getFinishedCount()));
    label(u"Failed : ", QString::number(group.getFailedCount()));
    label(u"Canceled : ", QString::number(group.getCanceledCount()));
    label(u"Added Information : ", JobAddedInfo{group.getAddedInformation()}.getLogString());
    line({});
    line(wide);
    row({QStringLiteral("Index"), QStringLiteral("Job ID"), QStringLiteral("Source"), QStringLiteral("Destination"),
         QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("MD5"), QStringLiteral("Status"),
         QStringLiteral("Added Information")});
    line(wide);
    if (std::shared_ptr<JobList> jobs = group.getJobList(true)) {
      uint64_t index = 0;
      for (const JobPtr& job : *jobs) {
        QString source = printable(group.getJobSourcePath(job));
        if (source.startsWith(QStringLiteral("ftp://"))) source.replace(u'\\', u'/');
        row({QString::number(index++), QString::number(job->getJobID()), source,
             printable(group.getJobDestinationPath(job)), printable(job->getDestinationFileName()),
             job->isFolderJob() ? QString() : makeSizeText(job->getFileSize(), true), job->getMd5(),
             JobStatus{job->getStatus()}.toReportString(), JobAddedInfo{job->getAddedInformation()}.getLogString()});
      }
    }
    group.freeJobList();
    line({});
    line({});
  }

 private:
  // Every quoted field has its quotes doubled: a Linux file name may hold one.
  static QString quoted(QString text) { return u'"' + text.replace(u'"', QStringLiteral("\"\"")) + u'"'; }
  void line(const QString& text) { out_ << text << "\r\n"; }
  void label(const char16_t* name, const QString& value) {
    const QString text = QString::fromUtf16(name);
    line(csv_ ? quoted(text) + QStringLiteral(", ") + quoted(value) : text + value);
  }
  void row(QStringList columns) {
    if (csv_) {
      for (QString& column : columns) column = quoted(column);
    }
    line(columns.join(QStringLiteral(", ")));
  }

  QTextStream& out_;
  bool csv_;
};

}  // namespace

bool JobManager::reportOutput(bool makeName, const QString& path, int32_t format, const QList<JobGroupProxyPtr>& groups) {
  QList<JobGroupProxyPtr> reported;
  {
    std::lock_guard lock(managerMutex_);
    reported = groups;
  }
  const bool csv = format == 1;
  QString fileName = path;
  if (makeName) {
    const QString base = QStringLiteral("Report_%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const QString suffix = csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
    fileName = path + u'/' + base + suffix;
    for (int32_t number = 2; QFileInfo::exists(JOVUtil::toHostPath(fileName)); ++number) {
      if (number == std::numeric_limits<int32_t>::max()) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"overflow");
        return false;
      }
      fileName = path + u'/' + base + u' ' + QString::number(number) + suffix;
    }
  }
  QFile file(JOVUtil::toHostPath(fileName));
  const bool existed = file.exists();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"open file error. path=%ls, QFileError=%hs",
              fileName.toStdU16String().c_str(), file.errorString().toLocal8Bit().constData());
    return false;
  }
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf16LE);
  out.setGenerateByteOrderMark(true);
  ReportWriter writer(out, csv);
  for (const JobGroupProxyPtr& group : reported) {
    if (group) writer.group(*group);
  }
  out.flush();
  const QTextStream::Status status = out.status();
  const bool flushed = file.flush();
  file.close();
  bool written = true;
  if (status != QTextStream::Ok) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"QTextStream occurrd error. QTextStream::Status=%d", static_cast<int>(status));
    written = false;
  } else if (!flushed || file.error() != QFileDevice::NoError) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"open file error. path=%ls, QFileError=%hs",
              fileName.toStdU16String().c_str(), file.errorString().toLocal8Bit().constData());
    written = false;
  }
  // A partial report this call created would take the automatic name of the next one.
  if (!written && !existed) file.remove();
  return written;
}

void JobManager::autoReportOutput(const std::vector<JobGroupPtr>& groups) {
  const JOVExplorerUserSetting user = userSetting_();
  if (!user.AutoReport || groups.empty()) return;
  QList<JobGroupProxyPtr> proxies;
  for (const JobGroupPtr& group : groups) proxies.append(JobGroupProxy::findOrCreateProxy(group));
  if (reportOutput(true, user.AutoReportDestination, user.AutoReportFileType, proxies)) {
    DIVAR_OPERATION(DivarLog::kOperation, u"Reported automatically.");
  } else {
    DIVAR_OPERATION(DivarLog::kOperationError, u"Auto report failed.");
  }
}
