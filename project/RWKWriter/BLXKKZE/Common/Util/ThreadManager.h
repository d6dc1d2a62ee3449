// A worker thread with a bounded queue of opaque message pointers, and the reference-counted base
// of the messages shared between a poster and the worker. The worker runs on a thread of the
// writer's pool (ThreadPool.h): its end is the end of its thread function.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "BLXKKZE/Common/Util/SyncBase.h"

namespace Util {

class ThreadManager {
 public:
  ThreadManager();
  // Does not wait for the thread function: the owner waits with waitForEndThread first. Messages
  // still queued are not deleted.
  virtual ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  bool beginThread(void* security, unsigned stackSize, void* argument, unsigned flags);
  // Blocks while the queue is at its maximum; false when the message could not be queued.
  bool postThreadMessage(void* message);
  // Waits up to `milliseconds` for a message and removes the front one.
  bool waitMessage(void** message, uint32_t milliseconds);
  // Waits like waitMessage and returns the front message without removing it.
  bool waitPeekMessage(void** message, uint32_t milliseconds);
  bool peekMessage(void** message);
  // 0: unbounded.
  void setQueueMax(uint32_t maximum);
  void waitPostEnable();
  bool waitForEndThread(uint32_t milliseconds);
  uint32_t threadId() const { return threadId_; }

 protected:
  virtual unsigned threadFunction(void* argument) { return 0; }

 private:
  std::deque<void*> queue_;
  Event messageEvent_{false, true};
  uint32_t queueMax_ = 0;
  Event postEnableEvent_{true, true};
  CriticalSection queueLock_;
  Event ended_{false, true};  // the thread function returned
  bool started_ = false;
  std::atomic<uint32_t> threadId_{0};
};

struct NullClass {};

// Created with one reference; the holder that releases the last one deletes the object.
template <typename Base = NullClass>
class Countable : public Base {
 public:
  Countable() = default;
  virtual ~Countable() = default;
  Countable(const Countable&) = delete;
  Countable& operator=(const Countable&) = delete;

  void addRef() {
    ScopedLock guard(lock_);
    ++count_;
  }
  void release() {
    bool last = false;
    {
      ScopedLock guard(lock_);
      last = --count_ == 0;
    }
    if (last) delete this;
  }

 private:
  CriticalSection lock_;
  uint32_t count_ = 1;
};

}  // namespace Util
