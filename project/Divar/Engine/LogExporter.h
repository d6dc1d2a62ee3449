// The export of the system's diagnostic files into one cabinet: the logs of every program, the drive
// units' logs, the programs' crash dumps the service writes, the system reports and the driver set-up
// log. Runs on a thread of its own, reports each step through addMessage, and ends with a result.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// 0: every collected file was packed; 1: the cabinet is complete, but a file was missing or packed
// from a copy; 2: no cabinet (it could not be created or completed).
using LogExportResult = int;

class LogExporter;

// Where the export's files come from. The defaults are the engine's and the utility library's
// producers, the registry's log folders and the service's dump hand-shake.
struct LogExportSources {
  std::function<void()> diskpartLogOutput;
  std::function<void(std::vector<std::u16string>& paths, const std::u16string& folder, LogExporter* exporter)> driveLog;
  std::function<void(std::vector<std::u16string>& paths, const std::u16string& folder)> systemInformationLog;
  std::function<void(std::vector<std::u16string>& paths, const std::u16string& folder)> systemEventLog;
  std::function<void(std::vector<std::u16string>& paths, const std::u16string& folder)> systemSettingLog;
  // The log folder of another program ("utility", "jovsvc", "jovmf", "jovudfsr"); false when unknown.
  std::function<bool(const QString& subkey, QString& folder)> logFolder;
  // The longest wait for the service's dumps.
  uint32_t minidumpWaitMs = 600000;

  static LogExportSources standard();
};

class LogExporter : public QObject {
  Q_OBJECT
 public:
  explicit LogExporter(LogExportSources sources = LogExportSources::standard(), QString logFolder = QString());
  ~LogExporter() override;

  LogExportResult doExportLog(const QString& path, bool includeDriveLog);

  QThread thread;
  QString path;
  bool includeDriveLog = false;

 signals:
  void on_finished_logExport(LogExportResult isSuccess);
  void on_finish();
  void addMessage(QString message);

 public slots:
  void doExportLogAsync();

 private:
  void requestMinidumps();
  QStringList collect(bool includeDriveLog);

  LogExportSources sources_;
  QString logFolder_;
};

// The cabinet packing of the export.
namespace YQECompresser {

// "LogFolder" of HKLM\SOFTWARE\Zarv Corporation\Velarion Software\<subkey>, else the programs'
// common log folder under Program Files.
bool getLogFolder(const QString& subkey, QString& folder);
// Appends folder + "/" + name of each entry matching `pattern`, by name ignoring case.
void getFileList(const QString& folder, const QString& pattern, QStringList& list);

struct PackResult {
  bool completed = false;               // the cabinet was written
  std::vector<std::string> missing;     // base names of files left out
  std::vector<std::string> copied;      // names packed from a copy
  std::vector<std::string> renamed;     // names changed to keep a second file of one name
};
// Packs `files` (drive-letter or Linux paths) MSZIP-compressed into the cabinet `path`, written under a
// temporary name beside it and renamed into place once complete. A file another program holds is
// packed from a copy in the export's own temporary folder as "<name>.tmp"; a second file of a name
// already packed enters as "<stem> (2)<suffix>".
PackResult pack(const QString& path, const QStringList& files);

}  // namespace YQECompresser
