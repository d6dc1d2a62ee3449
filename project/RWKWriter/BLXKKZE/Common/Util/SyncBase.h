// The writer library's locks: a lock interface with a critical section and an event behind it, and
// the scope guard every lock is taken with.
#pragma once

#include <cstdint>

#include "win32/runtime.h"
#include "win32/synch.h"

namespace Util {

class SyncBase {
 public:
  virtual ~SyncBase() = default;
  virtual bool unlock() = 0;
  virtual bool lock(uint32_t milliseconds) = 0;
};

// Always waits for the lock: the time-out is not used.
class CriticalSection : public SyncBase {
 public:
  CriticalSection();
  ~CriticalSection() override;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  bool unlock() override;
  bool lock(uint32_t milliseconds = INFINITE) override;

 private:
  CRITICAL_SECTION section_;
};

// `lock` waits for the event (true only when it was signalled); `unlock` signals it.
class Event : public SyncBase {
 public:
  explicit Event(bool initialState = false, bool manualReset = false);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool unlock() override { return setEvent(); }
  bool lock(uint32_t milliseconds) override;
  bool setEvent();
  bool pulseEvent();
  bool resetEvent();
  bool valid() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Holds a lock with an infinite time-out from construction to the end of the scope.
class ScopedLock {
 public:
  explicit ScopedLock(SyncBase& sync) : sync_(sync) { sync_.lock(INFINITE); }
  ~ScopedLock() { sync_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  SyncBase& sync_;
};

}  // namespace Util
