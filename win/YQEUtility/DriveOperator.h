// The operator of one drive: the library's facade on the drive, through which every library call for
// the drive is made, and what the drive's operations share: the operator lock that serialises their
// library calls, the listener slots that receive the library's progress, and the firmware update's
// reboot wait.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "DriveInfo.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"
#include "ui/mfc.h"
#include "ui/mfc_util.h"

// A lock that never waits: the operator lock of a drive whose exclusive mode is off.
class NullCriticalSection : public CSyncObject {
 public:
  BOOL Lock(DWORD = INFINITE) override { return TRUE; }
  BOOL Unlock() override { return TRUE; }
};

class driveOperator : public YqeUtilityLib::ProcessCallback {
 public:
  // Opens the library's facade on "<letter>:" with this operator as its progress callback.
  explicit driveOperator(WCHAR letter);
  ~driveOperator() override;
  driveOperator(const driveOperator&) = delete;
  driveOperator& operator=(const driveOperator&) = delete;

  // The library's progress report: kind 0 format, 1 rollback, 2 finalize, 3 firmware update, 4 file
  // recovery, 5 salvage go to the listener in that slot; other kinds and empty slots are dropped.
  void notifyProgress(uint32_t percentage, uint32_t kind) override;

  // Records the drive's serial number (logging when another drive now answers on the letter).
  void setDriveInfo(const DriveInfo& info);
  std::string getSerialNumber() const;

  // The operator lock: the exclusive lock while exclusive mode is on, else one that never waits. A body
  // chooses it at the moment it locks.
  CSyncObject& operatorLock() { return exclusiveMode ? static_cast<CSyncObject&>(exclusiveLock) : nullLock; }

  // Ejects the drive's cartridge ("\\.\E:", IOCTL_STORAGE_EJECT_MEDIA) under the operator lock;
  // failures are logged only.
  void eject();

  // Turns exclusive mode off for the length of a dialog's flow, whose library calls may then overlap.
  class DisableExclusiveMode {
   public:
    explicit DisableExclusiveMode(std::shared_ptr<driveOperator> op);
    ~DisableExclusiveMode();
    DisableExclusiveMode(const DisableExclusiveMode&) = delete;
    DisableExclusiveMode& operator=(const DisableExclusiveMode&) = delete;

   private:
    std::shared_ptr<driveOperator> m_operator;
  };

  const std::unique_ptr<YqeUtilityLib::YQEUtility> utility;
  const WCHAR driveLetter;
  CCriticalSection exclusiveLock;
  NullCriticalSection nullLock;
  CEvent rebootEvent{TRUE, FALSE};  // auto-reset, signalled
  std::atomic<bool> waitingReboot{false};
  std::atomic<bool> exclusiveMode{true};

  // The listener slots, set by a body around its library call.
  std::atomic<FormatListener*> formatListener{nullptr};
  std::atomic<FinalizeListener*> finalizeListener{nullptr};
  std::atomic<FirmUpdateListener*> firmUpdateListener{nullptr};
  std::atomic<RecoveryFileListener*> recoveryFileListener{nullptr};
  std::atomic<RollbackListener*> rollbackListener{nullptr};
  std::atomic<SalvageListener*> salvageListener{nullptr};
  std::atomic<MediaCheckListener*> mediaCheckListener{nullptr};
  std::atomic<ClearAlarmListener*> clearAlarmListener{nullptr};

  // Held shared by every body for its library calls (whatever the operator lock), and taken alone,
  // without waiting, by the drive check: the facade is never asked for information while an operation
  // is inside one of its calls.
  std::shared_mutex facadeUse;
  // Set when the drive check was refused for the facade's use; an operation without a processing mark
  // takes it at its end and asks for the refresh itself.
  std::atomic<bool> refreshRefused{false};

 private:
  mutable std::mutex m_serialLock;
  std::string m_serialNumber;
};

// A body's library calls: the operator lock chosen now and the facade's use for the scope.
class OperatorCall {
 public:
  explicit OperatorCall(driveOperator& op) : m_lock(&op.operatorLock(), TRUE), m_use(op.facadeUse) {}

 private:
  CSingleLock m_lock;
  std::shared_lock<std::shared_mutex> m_use;
};

// A listener in its slot for the scope.
template <typename Listener>
class ListenerSlot {
 public:
  ListenerSlot(std::atomic<Listener*>& slot, Listener* listener) : m_slot(slot) { m_slot = listener; }
  ~ListenerSlot() { m_slot = nullptr; }
  ListenerSlot(const ListenerSlot&) = delete;
  ListenerSlot& operator=(const ListenerSlot&) = delete;

 private:
  std::atomic<Listener*>& m_slot;
};
