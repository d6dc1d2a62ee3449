#include "BLXKKZE/Common/Util/ThreadManager.h"

namespace Util {
namespace {

struct StartPackage {
  ThreadManager* object;
  void* argument;
};

}  // namespace

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() {
  if (thread_) CloseHandle(thread_);
}

unsigned ThreadManager::ThreadStart(void* package) {
  auto* start = static_cast<StartPackage*>(package);
  ThreadManager* object = start->object;
  void* argument = start->argument;
  delete start;
  return object->threadFunction(argument);
}

bool ThreadManager::beginThread(void* security, unsigned stackSize, void* argument, unsigned flags) {
  auto* package = new StartPackage{this, argument};
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(security, stackSize, &ThreadManager::ThreadStart, package, flags, &id);
  if (!handle) {
    delete package;
    return false;
  }
  thread_ = reinterpret_cast<HANDLE>(handle);
  threadId_ = id;
  return true;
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
  return thread_ && WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace Util
