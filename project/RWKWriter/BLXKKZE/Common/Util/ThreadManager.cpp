#include "BLXKKZE/Common/Util/ThreadManager.h"

#include "BLXKKZE/Common/Util/ThreadPool.h"
#include "win32/process.h"

namespace Util {

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() = default;

// Security, stack size and creation flags have no meaning for a pooled thread.
bool ThreadManager::beginThread(void*, unsigned, void* argument, unsigned) {
  ended_.resetEvent();
  started_ = ThreadPool::instance().run([this, argument] {
    threadId_ = GetCurrentThreadId();
    threadFunction(argument);
    ended_.setEvent();
  });
  return started_;
}

bool ThreadManager::postThreadMessage(void* message) {
  if (!postEnableEvent_.lock(INFINITE)) return false;
  ScopedLock guard(queueLock_);
  queue_.push_back(message);
  const bool signalled = messageEvent_.setEvent();
  if (!signalled) {
    queue_.pop_back();
    return false;
  }
  if (queueMax_ != 0 && queue_.size() >= queueMax_) postEnableEvent_.resetEvent();
  return true;
}

bool ThreadManager::waitMessage(void** message, uint32_t milliseconds) {
  if (!messageEvent_.lock(milliseconds)) return false;
  ScopedLock guard(queueLock_);
  // Another consumer may have emptied the queue between the wait and the lock.
  if (queue_.empty()) {
    messageEvent_.resetEvent();
    return false;
  }
  *message = queue_.front();
  queue_.pop_front();
  if (queue_.empty()) messageEvent_.resetEvent();
  if (queue_.size() < queueMax_) postEnableEvent_.setEvent();
  return true;
}

bool ThreadManager::waitPeekMessage(void** message, uint32_t milliseconds) {
  if (!messageEvent_.lock(milliseconds)) return false;
  return peekMessage(message);
}

bool ThreadManager::peekMessage(void** message) {
  ScopedLock guard(queueLock_);
  if (queue_.empty()) return false;
  *message = queue_.front();
  return true;
}

void ThreadManager::setQueueMax(uint32_t maximum) {
  ScopedLock guard(queueLock_);
  queueMax_ = maximum;
}

void ThreadManager::waitPostEnable() { postEnableEvent_.lock(INFINITE); }

bool ThreadManager::waitForEndThread(uint32_t milliseconds) {
  return started_ && ended_.lock(milliseconds);
}

}  // namespace Util
