// The engine's value types: the path and attribute records of cartridge entries, the engine's
// exception, and the status-like records that turn a code into a translated text for the windows and
// an English text for logs and reports. All are plain copyable values.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

// A broken internal condition of the engine. The message names the condition, what went wrong and
// where: " (<expression>:<message>) @<file>:<line>", or " @<file>:<line>" without a message.
class EngineException : public std::runtime_error {
 public:
  EngineException(const char* sourceFile, int line, const char* expression, const std::string& message);

  static std::string makeMessage(const char* sourceFile, int line, const char* expression, const std::string& message);
};

#define ENGINE_ASSERT(condition, message) \
  do {                                   \
    if (!(condition)) throw EngineException(__FILE__, __LINE__, #condition, (message)); \
  } while (0)

// One entry (file, folder or link) of a mounted cartridge volume.
class JOVPath {
 public:
  JOVPath() = default;  // for queued signal arguments; every listed entry has a path
  explicit JOVPath(const std::u16string& path);

  std::u16string getPath() const { return path_; }
  bool isDir() const { return isDir_; }
  void setDir(bool dir) { isDir_ = dir; }
  bool isSymLink() const { return isSymLink_; }
  bool isShortcut() const { return isShortcut_; }
  bool isLink() const { return isSymLink_ || isShortcut_; }
  bool isDirTarget() const { return isDirTarget_; }
  void setDirTarget(bool value) { isDirTarget_ = value; }
  void setShortcut(bool value) { isShortcut_ = value; }
  void setSymLink(bool value) { isSymLink_ = value; }
  void setSymLinkTarget(const std::u16string& raw, const std::u16string& resolved);
  // Shortcut targets come with slashes; they are kept with backslashes.
  void setShortcutTarget(const QString& raw, const QString& resolved);
  const std::u16string& linkPath() const { return linkPath_; }
  const std::u16string& linkTarget() const { return linkTarget_; }

 private:
  std::u16string path_;
  bool isDir_ = false;
  bool isSymLink_ = false;
  bool isShortcut_ = false;
  bool isDirTarget_ = false;
  std::u16string linkPath_;
  std::u16string linkTarget_;
};

// The attributes of one file or folder on a cartridge.
struct JOVFileAttribute {
  bool spansDiscs = false;
  uint64_t size = 0;
  uint64_t secondSize = 0;
  QDateTime creationTime;
  QDateTime lastWriteTime;
  bool readOnly = false;
  bool hidden = false;
  bool furtherFlag = false;
  QString discText;
  int32_t firstDisc = 0;
  int32_t lastDisc = 0;
  QString hashText;
  bool reparsePoint = false;

  // From Windows file times (100 ns since 1601, UTC) to local date-times with milliseconds.
  void setCreationTime(uint64_t fileTime);
  void setLastWriteTime(uint64_t fileTime);
  // Bit 0 for disc 1 up to bit 11 for disc 12; higher bits are ignored.
  void setDiscNumbers(uint16_t discBits);
  // Reads the read-only (0x1), hidden (0x2) and reparse-point (0x400) bits of an attribute word.
  void setAttributeBits(uint32_t attributes);

  // The local date-time of a file time; false (and `out` unchanged) when it cannot be converted.
  static bool fileTimeToLocal(uint64_t fileTime, QDateTime* out);
};

struct JobStatus {
  int32_t code = 0;
  QString toQString() const;
  QString toReportString() const;
};

struct JobGroupStatus {
  int32_t code = 0;
  QString toQString() const;
  QString getLogString() const;
};

struct JobManagerStatus {
  int32_t code = 0;
  QString toString() const;
};

struct MediaType {
  int32_t code = 0;
  void toQString(QString& result, bool shortForm) const;
};

struct JobAddedInfo {
  static constexpr int32_t kNone = 25;
  int32_t code = kNone;
  QString getLogString() const;
  QString toQString() const;
};

// One row of the log tab's table.
struct LogMessage {
  enum Type : int32_t { Information = 1, Warning = 2, Error = 4 };
  int32_t type = 0;
  QString time;
  QString contents;

  QString getTime() const { return time; }
  QString getContents() const { return contents; }
  QString typeToQString() const;
  QIcon getTypeIcon() const;
};
