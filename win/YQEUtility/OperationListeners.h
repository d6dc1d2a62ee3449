// The interfaces through which the drive manager reports to the Utility's windows: the progress and
// the end of each maintenance operation, and the drive table after each change.
//
// Each window that starts an operation implements the operation's interface. Progress operations run
// on the library's progress thread, end operations on the operation's thread, notifyDriveInfo on the
// thread that changed the drive table with the manager's lock held: an implementation records its
// arguments, posts a message to its own window and returns; it never calls back into the manager and
// never blocks. "result" is the library's result code (0 success), or 0x210007 when another program
// holds the drive.
//
// The interfaces are never deleted through: their destructors are protected and not virtual.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/types.h"

class DriveInfo;
using DriveInfoMap = std::map<WCHAR, DriveInfo>;

class FormatListener {
 public:
  virtual void notifyProgressFormat(uint8_t percentage) = 0;
  virtual void notifyEndFormat(uint32_t result) = 0;

 protected:
  ~FormatListener() = default;
};

class FinalizeListener {
 public:
  virtual void notifyProgressFinalize(uint8_t percentage) = 0;
  virtual void notifyEndFinalize(uint32_t result) = 0;

 protected:
  ~FinalizeListener() = default;
};

class FirmUpdateListener {
 public:
  virtual void notifyProgressFirmUpdate(uint8_t percentage) = 0;
  // The drive has its new firmware and must be restarted by the user.
  virtual void notifyRebootWait() = 0;
  virtual void notifyEndFirmUpdate(uint32_t result) = 0;

 protected:
  ~FirmUpdateListener() = default;
};

class ClearAlarmListener {
 public:
  virtual void notifyEndClearAlarm(uint32_t result) = 0;

 protected:
  ~ClearAlarmListener() = default;
};

class CMWriteListener {
 public:
  virtual void notifyEndCMWrite(uint32_t result, WCHAR driveLetter) = 0;

 protected:
  ~CMWriteListener() = default;
};

class MediaCheckListener {
 public:
  virtual void notifyEndMediaCheck(uint32_t result, uint32_t verdict) = 0;

 protected:
  ~MediaCheckListener() = default;
};

class RollbackListener {
 public:
  virtual void notifyProgressRollback(uint8_t percentage) = 0;
  virtual void notifyEndRollback(uint32_t result) = 0;

 protected:
  ~RollbackListener() = default;
};

class SalvageListener {
 public:
  virtual void notifyProgressSalvage(uint8_t percentage) = 0;
  virtual void notifyEndSalvage(uint32_t result) = 0;

 protected:
  ~SalvageListener() = default;
};

class RecoveryFileListener {
 public:
  virtual void notifyProgressRecoveryFile(uint8_t percentage) = 0;
  virtual void notifyEndRecoveryFile(uint32_t result, const std::u16string& recoveredFilePath) = 0;

 protected:
  ~RecoveryFileListener() = default;
};

class DuplicateMediaListener {
 public:
  virtual void notifyEndDuplicateMedia(uint32_t result) = 0;

 protected:
  ~DuplicateMediaListener() = default;
};

class DuplicateMediaCloseListener {
 public:
  virtual void notifyEndCloseDuplicateMedia(uint32_t result) = 0;

 protected:
  ~DuplicateMediaCloseListener() = default;
};

class ChangeCacheListener {
 public:
  virtual void notifyEndChangeCache(uint32_t result) = 0;

 protected:
  ~ChangeCacheListener() = default;
};

class SystemCheckListener {
 public:
  virtual void notifySystemCheckResult(uint32_t resultBits, bool firmwareOlder, const std::u16string& causedDevices) = 0;

 protected:
  ~SystemCheckListener() = default;
};

class DriveInfoListener {
 public:
  virtual void notifyDriveInfo(const DriveInfoMap& driveInfos) = 0;

 protected:
  ~DriveInfoListener() = default;
};
