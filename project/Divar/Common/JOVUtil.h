// The Divar's utilities for everything outside the cartridge drives: its folders, drive and medium
// checks of ordinary drives, volume eject, link resolution, starting and watching a program, sessions,
// small list and text helpers, the explorer's path history and a clean-up guard. Paths handed to the
// windows use "/" as separator; the system calls take them in Windows form.
#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "JOVLock.h"
#include "win32/windows.h"

struct DEV_BROADCAST_VOLUME;

namespace JOVUtil {

// ---- Folders --------------------------------------------------------------------------------------
QString getUserAppDataPath();
QString getCommonAppDataPath();
QString getLogPath();
QString getMD5LogPath();
QString getHelpPath();

// ---- Drives and media (a path whose first character is a drive letter) ------------------------------
bool isMediaEjectable(const QString& path);
bool isMediaInjected(const QString& path);
void eject_umount_path_win(const QString& path);
QList<QChar> convertUnitMaskToDriveLetters(const DEV_BROADCAST_VOLUME& volume);
bool isSameDrive(const QString& a, const QString& b);
bool isSmbPath(const QString& path);
bool isVistaOrLater();

// ---- Links and file names -------------------------------------------------------------------------
struct LinkInfo {
  bool symbolicLink = false;
  bool shortcut = false;
  bool targetIsFolder = false;
  QString target;
};
LinkInfo getLinkInfo(const QString& path);
// The path with every folder from the root down replaced by its link target.
QString resolveLinkedPath(const QString& path);
std::pair<std::u16string, std::u16string> getFileNameOfPath(const std::u16string& path);
QString getFileTypeName(const QString& fileName, bool isFolder);

// ---- Programs, sessions and the system ------------------------------------------------------------
bool execProcess(const QString& program, const QStringList& arguments, PROCESS_INFORMATION& information);
bool existProcess(HANDLE process);
bool getApplicationName(const QString& document, QString& application);
bool getActiveSessionId(uint32_t& sessionId);
QString getUserName();
QString getVersion();
void checkEnableLUA();
void sleep(uint32_t milliseconds);

// ---- Lists and text -------------------------------------------------------------------------------
QStringList intListToStringList(const QList<int>& numbers);
QList<int> stringListToIntList(const QStringList& texts);
int strCmpLogical(const QString& a, const QString& b);

// The explorer's back-and-forward list of folders: at most 1024 entries, oldest first.
class PathHistory {
 public:
  static constexpr int kMaxEntries = 1024;

  void clear();
  void push(const QString& path);
  QString getCurrent() const;
  QString getPrevious();
  QString getNext();
  bool isFirst() const { return current_ <= 0; }
  bool isLast() const { return entries_.size() == current_ + 1; }
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  QStringList entries_;
  int current_ = -1;
};

// The engine's request to stop the file-system watchers of a drive: the receiver sets stopped when
// it stopped one, then opens the lock.
struct WatchStop : Lock {
  bool stopped = false;
};

}  // namespace JOVUtil

// Calls `cleanUp` with the variable's value at the end of the scope.
template <typename T>
class ScopeGuard {
 public:
  ScopeGuard(T& variable, std::function<void(T)> cleanUp) : variable_(variable), cleanUp_(std::move(cleanUp)) {}
  ~ScopeGuard() {
    if (cleanUp_) cleanUp_(variable_);
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  T& variable_;
  std::function<void(T)> cleanUp_;
};
