// The log tab's reading side: the Divar's daily log files ("JOVF_yyyyMMdd.log" and its continuation
// files "JOVF_yyyyMMdd_N.log"), the dates they cover and the user-level messages of one date, and the
// start of the log export.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "JOVEngineTypes.h"
#include "LogExporter.h"

using LogMessageList = QList<LogMessage>;

class LogReader : public QObject {
  Q_OBJECT
 public:
  // `logFolder` empty: the Divar's log folder (JOVUtil::getLogPath).
  explicit LogReader(const QString& logFolder = QString());
  ~LogReader() override;

  // Every date ("yyyy/MM/dd") with at least one log file, unordered.
  boost::shared_ptr<QSet<QString>> getLogDateList();
  // The messages of the types in `typeMask` (1 information, 2 warning, 4 error) written on `date`
  // ("yyyy/MM/dd"), in file order and line order.
  boost::shared_ptr<LogMessageList> getLogMessageList(uint8_t typeMask, const QString& date);
  // Lists the log files of `dateDigits` ("yyyyMMdd", or "????????" for every date).
  void findLogFiles(const QString& dateDigits, QSet<QString>& dates, QStringList& paths);

  // Starts the export into the cabinet `path` on the exporter's thread and shows its progress modally;
  // the result arrives through on_finished_logExport.
  void exportLog(const QString& path, bool includeDriveLog);
  // The wait dialog's fixed message while an export runs.
  static QString exportMessage();
  // The sources of the next exports (the standard ones unless replaced).
  LogExportSources exportSources = LogExportSources::standard();

 signals:
  void on_finished_logExport(LogExportResult isSucess);

 public slots:
  void on_finished_logExportAsync(LogExportResult isSuccess);

 private:
  QString folder_;
  boost::shared_ptr<LogExporter> exporter_;
};

// Reads one log line "[<level>] [hh:mm:ss:mmm.fff] <message>": true for a well-formed line, with its
// level character, time of day and message. Shared with the tests of the reader.
bool parseLogLine(const QString& line, QChar& level, unsigned long (&time)[4], QString& message);
