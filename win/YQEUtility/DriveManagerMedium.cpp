// The medium operations: format (or the capacity recovery that winds a rewritable medium back),
// finalize, the alarm clear and the change of the cartridge-memory write protection. Each runs under the
// drive's named lock, which the Divar holds while it uses the drive: a drive the Divar holds is not
// touched, its listener learns 0x210007 at once. Every body pauses 2000 ms after taking the lock, before
// its library call. Format, finalize and the write-protect change write the operation-log lines the
// log pane shows.
#include <functional>

#include "DriveManager.h"
#include "OperationFrame.h"
#include "win32/synch.h"

std::atomic<bool> g_cmWriteRunning{false};

namespace {
constexpr const WCHAR* kLogSource = u"DriveManagerMedium.cpp";
constexpr uint32_t kDriveLocked = 0x210007;
constexpr DWORD kPauseMs = 2000;

std::u16string errorText(uint32_t code) { return jov::Format(u"Error: 0x%08X", code); }

// The road of a medium operation to its library call: the drive's named lock (unless skipped), the
// pause, then `call` with the operator lock held. 0x210007 when another process holds the drive, else
// `call`'s code; the named lock is released before the return.
template <typename Call>
uint32_t underDriveLock(driveOperator& op, const WCHAR* function, bool takeLock, Call call) {
  std::optional<NamedDriveLock> named;
  if (takeLock) {
    named.emplace(op.driveLetter, function);
    if (!named->taken()) return kDriveLocked;
  }
  Sleep(kPauseMs);
  OperatorCall operatorCall(op);
  return call();
}
}  // namespace

using std::placeholders::_1;

void DriveManager::setFormatStartLogged(WCHAR letter) {
  std::lock_guard lock(m_formatLock);
  m_formatStartLogged.insert(letter);
}

bool DriveManager::formatStartLogged(WCHAR letter) {
  std::lock_guard lock(m_formatLock);
  return m_formatStartLogged.count(letter) != 0;
}

bool DriveManager::execFormat(WCHAR targetDrive, FormatListener* listener, bool bCapacityRecovery,
                              uint8_t backtrackCode, CEvent* startEvent, YQEUtility::FormatCallback* callback,
                              bool skipDriveLock) {
  return execOperation(targetDrive, std::bind(&DriveManager::runFormat, this, _1, listener, bCapacityRecovery,
                                              backtrackCode, startEvent, callback, skipDriveLock));
}

bool DriveManager::execFinalize(WCHAR targetDrive, FinalizeListener* listener, CEvent* startEvent) {
  return execOperation(targetDrive, std::bind(&DriveManager::runFinalize, this, _1, listener, startEvent));
}

bool DriveManager::execClearAlarm(WCHAR targetDrive, ClearAlarmListener* listener, CEvent* startEvent) {
  return execOperation(targetDrive, std::bind(&DriveManager::runClearAlarm, this, _1, listener, startEvent));
}

bool DriveManager::execCMWrite(WCHAR targetDrive, CMWriteListener* listener, bool bEnableCMWrite) {
  return execOperation(targetDrive, std::bind(&DriveManager::runCMWrite, this, _1, listener, bEnableCMWrite));
}

bool DriveManager::runFormat(std::shared_ptr<driveOperator> op, FormatListener* listener, bool bCapacityRecovery,
                             uint8_t backtrackCode, CEvent* startEvent, YQEUtility::FormatCallback* callback,
                             bool skipDriveLock) {
  constexpr const WCHAR* kFunction = u"DriveManager::runFormat";
  const WCHAR letter = op->driveLetter;
  const std::u16string name = formatDriveName(letter);
  {
    std::lock_guard lock(m_formatLock);
    m_formatStartLogged.erase(letter);
  }
  if (!bCapacityRecovery) {
    // A capacity recovery's line is written by its window once the user approves it.
    setFormatStartLogged(letter);
    UTILITY_OPERATION(u"%ls Formatting the media started. %ls", name, processText());
  }
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndFormat(result); });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    if (!bCapacityRecovery) passStartGate(startEvent);
    const uint32_t code = underDriveLock(*op, kFunction, !skipDriveLock, [&] {
      ListenerSlot slot(op->formatListener, listener);
      const uint32_t result = op->utility->doAllDelete(bCapacityRecovery, backtrackCode, callback);
      end(result);
      return result;
    });
    end(code);
    UTILITY_DEBUG(kFunction, u"DriveManager::runFormat call doAllDelete[targetDrive=%lc] result=0x%08X *****\n", letter,
                  code);
    if (formatStartLogged(letter)) {
      const std::u16string capacity = bCapacityRecovery ? u"Capacity recovery" : u"";
      if (code == 0) {
        UTILITY_OPERATION(u"%ls Formatting the media finished.  %ls %ls", name, processText(), capacity);
      } else {
        UTILITY_OPERATION_ERROR(u"%ls Formatting the media failed.  %ls %ls %ls:%ls", name, processText(), capacity,
                                errorText(code), Util::getResultLogText(code));
      }
    }
    return code == 0;
  });
}

bool DriveManager::runFinalize(std::shared_ptr<driveOperator> op, FinalizeListener* listener, CEvent* startEvent) {
  constexpr const WCHAR* kFunction = u"DriveManager::runFinalize";
  const WCHAR letter = op->driveLetter;
  const std::u16string name = formatDriveName(letter);
  UTILITY_OPERATION(u"%ls Finalizing the media started.  %ls", name, processText());
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndFinalize(result); });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    const uint32_t code = underDriveLock(*op, kFunction, true, [&] {
      ListenerSlot slot(op->finalizeListener, listener);
      const uint32_t result = op->utility->doFinalize();
      end(result);
      return result;
    });
    end(code);
    if (code == 0) {
      UTILITY_OPERATION(u"%ls Finalizing the media finished.  %ls", name, processText());
    } else {
      UTILITY_OPERATION_ERROR(u"%ls Finalizing the media failed.  %ls %ls:%ls", name, processText(), errorText(code),
                              Util::getResultLogText(code));
    }
    return code == 0;
  });
}

bool DriveManager::runClearAlarm(std::shared_ptr<driveOperator> op, ClearAlarmListener* listener, CEvent* startEvent) {
  constexpr const WCHAR* kFunction = u"DriveManager::runClearAlarm";
  const WCHAR letter = op->driveLetter;
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndClearAlarm(result); });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    const uint32_t code = underDriveLock(*op, kFunction, true, [&] {
      ListenerSlot slot(op->clearAlarmListener, listener);
      const uint32_t result = op->utility->doClearAlarm();
      UTILITY_DEBUG(kFunction, u"DriveManager::runClearAlarm call doClearAlarm[targetDrive=%lc] result=0x%08X *****\n",
                    letter, result);
      return result;
    });
    // Told after both locks are released.
    end(code);
    return code == 0;
  });
}

bool DriveManager::runCMWrite(std::shared_ptr<driveOperator> op, CMWriteListener* listener, bool bEnableCMWrite) {
  constexpr const WCHAR* kFunction = u"DriveManager::runCMWrite";
  const WCHAR letter = op->driveLetter;
  const std::u16string name = formatDriveName(letter);
  UTILITY_DEBUG(kFunction, u"DriveManager::runCMWrite check[targetDrive=%lc, bEnableCMWrite=%hc] *****\n", letter,
                bEnableCMWrite ? 'T' : 'F');
  // The media pane's buttons wait for the flag: it is cleared before the pane learns the end.
  ListenerEnd end([listener, letter](uint32_t result) {
    g_cmWriteRunning = false;
    listener->notifyEndCMWrite(result, letter);
  });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    const uint32_t code = underDriveLock(*op, kFunction, true, [&] {
      const uint32_t result = op->utility->doCMWriteProtect(bEnableCMWrite, false);
      end(result);
      return result;
    });
    end(code);
    if (code == 0) {
      UTILITY_OPERATION(u"%ls Write-protect setting has been changed. %ls", name, processText());
    } else {
      UTILITY_OPERATION_ERROR(u"%ls Write-protect setting failed. %ls  %ls:%ls", name, processText(), errorText(code),
                              Util::getResultLogText(code));
    }
    return code == 0;
  });
}
