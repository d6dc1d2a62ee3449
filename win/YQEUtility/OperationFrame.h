// The frame that the operation bodies share. A body (DriveManager::run..., started by execOperation on a
// thread of its own, its drive's operator bound first) goes through these steps:
//
//   KeepAwake awake;                      the system stays awake until the body returns
//   passStartGate(startEvent);            its window is ready for notifications
//   NamedDriveLock lock(letter, ...);     medium operations and the firmware update: the drive's named
//                                         lock, which the Divar respects
//   Sleep(2000);
//   { OperatorCall call(*op);             the operator lock and the facade's use
//     ListenerSlot slot(op->..., l);      progress reports reach the listener
//     result = op->utility->do...();
//     end(result); }                      the listener's end, once
//   closing lines
//
// guardBody runs the steps; an exception ends the listener with the library's internal-error code (when
// it was not ended yet) instead of ending the program, and the system may sleep again.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "UtilResult.h"
#include "UtilityLog.h"
#include "Util.h"
#include "ui/mfc.h"
#include "ui/mfc_util.h"
#include "win32/runtime.h"

class JOVLockObject;

// The "Utility: <process id>" text of the operation-log lines.
std::u16string processText();

// The drive lock check: the drive's named lock ("Global\JOVDriveLockMutex_<letter>"), taken under the
// program-wide '@' lock without waiting. False when another process (the Divar) or another thread
// holds it, which the information line "JOVLock locked (<letter>) by Divar" tells. The thread that took
// it releases it with releaseDriveLock ("JOVLock unlock error (<letter>)" when that fails).
bool takeDriveLock(WCHAR letter, const WCHAR* function);
void releaseDriveLock(WCHAR letter, const WCHAR* function);

// takeDriveLock for a scope: released by release() or at the end of the scope.
class NamedDriveLock {
 public:
  NamedDriveLock(WCHAR letter, const WCHAR* function)
      : m_letter(letter), m_function(function), m_taken(takeDriveLock(letter, function)) {}
  ~NamedDriveLock() { release(); }
  NamedDriveLock(const NamedDriveLock&) = delete;
  NamedDriveLock& operator=(const NamedDriveLock&) = delete;
  bool taken() const { return m_taken; }
  void release();

 private:
  const WCHAR m_letter;
  const WCHAR* const m_function;
  bool m_taken;
};

class KeepAwake {
 public:
  KeepAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED); }
  ~KeepAwake() { Util::resetExecutionState(); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
};

// Waits without time limit for the window's auto-reset start event, consuming its signal; nothing
// without an event.
inline void passStartGate(CEvent* startEvent) {
  if (startEvent) startEvent->Lock(INFINITE);
}

// A listener's end operation, called at most once.
class ListenerEnd {
 public:
  explicit ListenerEnd(std::function<void(uint32_t)> end) : m_end(std::move(end)) {}
  void operator()(uint32_t result) {
    if (!m_called.exchange(true)) m_end(result);
  }

 private:
  std::function<void(uint32_t)> m_end;
  std::atomic<bool> m_called{false};
};

template <typename Steps>
bool guardBody(const WCHAR* function, WCHAR letter, ListenerEnd& end, Steps&& steps) {
  constexpr const WCHAR* kLogSource = u"OperationFrame.h";
  try {
    return steps();
  } catch (const std::exception& e) {
    UTILITY_INFO(function, u"exception [targetDrive=%lc] %hs", letter, e.what());
    end(YqeUtilityLib::UTIL_RESULT_STD_EXCEPTION);
  } catch (...) {
    UTILITY_INFO(function, u"exception [targetDrive=%lc]", letter);
    end(YqeUtilityLib::UTIL_RESULT_UNKNOWN_EXCEPTION);
  }
  return false;
}
