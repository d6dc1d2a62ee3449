// The named drive lock: one machine-wide mutex per drive letter ("Global\JOVDriveLockMutex_E"), and
// two more identified by a character: '@', the guard around sequences of drive-lock steps (the only
// lock that is waited for), and '$', held by the first running Divar for its whole life.
//
// In a process, one JOVLockObject per identifier, kept in the process-wide JOVLock table. The locked
// flag belongs to the object while the mutex belongs to the thread that took it, so a lock must be
// unlocked on the thread that took it. Failures are reported by a false result and one log line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "win32/windows.h"

class JOVLockObject {
 public:
  explicit JOVLockObject(WCHAR lockId);
  // Unlocks (logging when the object is not locked) and closes the mutex handle.
  virtual ~JOVLockObject();
  JOVLockObject(const JOVLockObject&) = delete;
  JOVLockObject& operator=(const JOVLockObject&) = delete;

  bool createMutex();
  // True when this process now holds the mutex (also when its previous holder ended without
  // releasing it). Only the '@' lock waits; the others fail at once when the mutex is held.
  bool lock();
  bool unlock();

 private:
  friend class JOVLock;

  const WCHAR m_lockId;
  HANDLE m_hMutex = nullptr;
  std::atomic<bool> m_locked{false};
  std::recursive_mutex m_objectMutex;
};

class JOVLock {
 public:
  static std::shared_ptr<JOVLock> getInstance();
  virtual ~JOVLock();

  // The object of the identifier, entered on first use; the named mutex is not created here.
  std::shared_ptr<JOVLockObject> getLockObject(WCHAR lockId);
  // The object of the identifier when the table has one; nothing is entered.
  std::shared_ptr<JOVLockObject> findLockObject(WCHAR lockId);
  // True when anybody holds the lock; ownedHere tells whether this process does. False when nobody
  // holds it or the mutex cannot be created.
  bool isLocked(WCHAR lockId, bool& ownedHere);
  // Unlocks the identifier's object (its result); true when the table has none.
  bool unlock(WCHAR lockId);

 private:
  JOVLock() = default;
  // Drops the objects of another machine: their mutexes live in that machine's namespace (a process
  // moves to another machine only in tests, which boot one machine after another).
  void forgetOtherMachine();

  std::recursive_mutex m_tableMutex;
  std::map<WCHAR, std::shared_ptr<JOVLockObject>> m_table;
  std::filesystem::path m_machine;
};

// Locks an object for a scope (the result of the lock is not kept) and unlocks it at the end.
class JOVScopedLock {
 public:
  JOVScopedLock(JOVLockObject* object, std::shared_ptr<JOVLockObject> reference);
  virtual ~JOVScopedLock();
  JOVScopedLock(const JOVScopedLock&) = delete;
  JOVScopedLock& operator=(const JOVScopedLock&) = delete;

 private:
  JOVLockObject* m_object;
  std::shared_ptr<JOVLockObject> m_reference;
};

namespace JOVUtil {

// The Divar's process-wide mutex "Global\VELARION_EXCLUSIVE" with a hold count.
class LockObject {
 public:
  LockObject() = default;
  // Releases the mutex when this was the last hold, and closes the handle.
  virtual ~LockObject();
  LockObject(const LockObject&) = delete;
  LockObject& operator=(const LockObject&) = delete;

  // True when this object holds the mutex (counting repeated calls); false when another process does.
  bool tryLock();

 private:
  HANDLE m_hMutex = nullptr;
  int32_t m_count = 0;
};

// A pause lock: made locked; a thread that hands work to another waits on it, and the receiver
// unlocks it once it has finished, on every path.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Blocks while the lock is set, with no time limit.
  void wait() {
    std::unique_lock guard(m_mutex);
    m_cond.wait(guard, [this] { return !m_locked; });
  }
  void unlock() {
    {
      std::lock_guard guard(m_mutex);
      m_locked = false;
    }
    m_cond.notify_all();
  }
  bool isLocked() {
    std::lock_guard guard(m_mutex);
    return m_locked;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_locked = true;
};

}  // namespace JOVUtil
