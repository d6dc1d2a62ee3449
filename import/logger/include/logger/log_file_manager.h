// The log manager: owns one program's daily log files. It knows the program's profile (file prefix,
// folder, limits, source name, version), keeps the log4cxx logger "JOV_LOGGER" with one file appender
// per open file, chooses the file of every line (day change, size limit), prunes old files, and
// serialises all file work with the other processes of the same profile through a cross-process lock.
//
// Log files: <prefix><yyyymmdd>.log for the first file of a day, <prefix><yyyymmdd>_2.log, _3, ... for
// the next ones; UTF-8, every line ending in CR LF, the first line "#Date=...".
//
// The folder is a Windows text ending in a backslash ("C:\...\log\", ".\log\"); files are reached
// through its host form (hostPath).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace log4cxx {
class Logger;
class PatternLayout;
}  // namespace log4cxx

namespace DRULLogger {

// The name of one log file.
struct LogFileName {
  std::u16string date;  // yyyymmdd
  int32_t index = 0;    // 0 for the first file of a day, else 2, 3, ...
  std::u16string name;  // without folder
  bool valid = false;

  LogFileName() = default;
  // The file of the day of `localTime` with `index`.
  LogFileName(std::u16string_view prefix, int64_t localTime, int32_t index);
  // The record of the file name at the end of `path`; valid when it has the profile's form.
  static LogFileName fromPath(std::u16string_view prefix, std::u16string_view path);
  static bool parse(std::u16string_view prefix, std::u16string_view name, std::u16string* date,
                    int32_t* index);

  // By date, then by index: the order in which a folder's files were started.
  bool operator<(const LogFileName& other) const;
};

bool isAllDigits(std::u16string_view text);

// The date text of a local time stamp: "%hu%02hu%02hu".
std::u16string logDateText(int64_t localTime);

// A folder or file given as Windows text on the host: drive paths through the machine's drive map
// (trailing dots and blanks of each component dropped, as Windows does), other texts with slashes.
std::filesystem::path hostPath(std::u16string_view windowsPath);

struct LogSettings {
  std::u16string folder;  // ends with a backslash
  uint32_t MaxLogFileNum = 32;
  uint32_t levelWord = 1;
  uint32_t MaxLogFileSize = 10485760;
};

// Reads LogLevel, LogFolder, MaxLogFileNum and MaxLogFileSize of HKEY_LOCAL_MACHINE\<key> over the
// defaults already in `settings`; a key that does not open leaves them all.
void readLogSettings(std::u16string_view key, std::u16string_view defaultFolder, LogSettings* settings);
// The value `valueName` of the product's entry under the uninstall key.
bool readProductVersion(std::u16string_view valueName, std::u16string* text);
// Lets the machine's users read and append to the log file, and nobody else write it.
bool grantUsersAccess(const std::filesystem::path& path);
// The operating system's name (from /etc/os-release); false when there is none.
bool queryOSCaption(std::u16string* caption);

// The lock that every process of one profile takes around its file work, kept in the file
// `lockName` of the machine's runtime folder. When its holder dies, the next taker takes it over, so
// a killed process never blocks the others.
class CrossProcessLock {
 public:
  explicit CrossProcessLock(const char* lockName);
  ~CrossProcessLock();
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;
  void lock();
  void unlock();

  // The file the boot's identity is read from (the kernel's boot id); for tests, before the first
  // lock of the process is made.
  static void setBootIdFile(const std::string& path);

 private:
  struct File;
  std::unique_ptr<File> file_;
};

class LogFileManager {
 public:
  virtual ~LogFileManager();

  // The process's manager, created by the first call.
  static std::shared_ptr<LogFileManager> getInstance();

  virtual void initialize() = 0;
  virtual bool isAvailable() const = 0;
  virtual bool isFileOutputEnabled() const = 0;
  virtual bool isDebugOutputEnabled() const = 0;
  virtual bool isLevelEnabled(int level, int unused) const = 0;

  // Writes one finished line stamped `localTime`. Errors drop the line; the last error is kept.
  void outputLog(int64_t localTime, std::u16string_view line);

  // Folder operations; the caller holds the cross-process lock.
  std::set<LogFileName> listLogFiles() const;
  LogFileName selectLogFile(int64_t localTime) const;
  void deleteOldLogFiles() const;
  std::u16string makeFileHeader(int64_t localTime) const;
  bool fileExists(const std::filesystem::path& path) const;
  bool fileSize(const std::filesystem::path& path, uint64_t* size) const;
  bool canAppend(const std::filesystem::path& path) const;

  const std::u16string& folder() const { return folder_; }
  // The lock of this process's profile (exposed for tests that hold it from another process).
  CrossProcessLock& crossProcessLock() { return *lock_; }

 protected:
  LogFileManager(int programKind, std::u16string sourceName, std::u16string registryKey,
                 std::u16string defaultFolder, std::u16string filePrefix);
  void applySettings(const LogSettings& settings);

  std::u16string folder_;
  uint32_t MaxLogFileNum_ = 32;
  uint32_t levelWord_ = 1;
  uint32_t MaxLogFileSize_ = 10485760;
  std::u16string sourceName_;
  std::u16string version_;
  std::u16string registryKey_;
  std::u16string defaultFolder_;
  std::u16string filePrefix_;
  int programKind_;

 private:
  static std::shared_ptr<LogFileManager> createInstance();
  static void closeLoggerAtExit();
  void setupLogger();
  void closeLogger();
  void openFileAppender(const std::filesystem::path& path, const std::u16string& name);
  void removeFileAppender(const std::u16string& name);
  void addDebugStringAppender();
  void doWriteLog(const std::string& line);  // UTF-8
  std::filesystem::path pathOf(const std::u16string& name) const;

  // The file that takes the lines: its name, its day (local days since 1601), and its folder as
  // opened when the file was chosen, so that the test of every line looks up one name only.
  struct CurrentFile {
    CurrentFile(LogFileName name, int64_t day, const std::filesystem::path& folder);
    ~CurrentFile();
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;
    bool takesLines(const LogFileManager& manager) const;

    LogFileName name;
    int64_t day;
    std::string fileName;  // UTF-8
    int folder;            // descriptor, or -1
  };
  bool withinLimit(uint64_t size) const;
  void setCurrent(std::shared_ptr<const CurrentFile> file);

  std::filesystem::path hostFolder_;  // folder_ on the host, computed by applySettings
  // Replaced, never changed, under the cross-process lock; read for the decision outside it.
  std::mutex recordMutex_;
  std::shared_ptr<const CurrentFile> current_;  // none until the first line opens a file
  std::shared_ptr<log4cxx::Logger> logger_;
  std::shared_ptr<log4cxx::PatternLayout> layout_;
  bool closed_ = false;
  std::unique_ptr<CrossProcessLock> lock_;
};

class LogFileManagerWin : public LogFileManager {
 public:
  LogFileManagerWin(int programKind, std::u16string sourceName, std::u16string registryKey,
                    std::u16string defaultFolder, std::u16string filePrefix);
  void initialize() override;
  bool isAvailable() const override { return true; }
  bool isFileOutputEnabled() const override { return true; }
  bool isDebugOutputEnabled() const override { return (levelWord_ & 0x01000000u) != 0; }
  bool isLevelEnabled(int level, int unused) const override;
};

}  // namespace DRULLogger
