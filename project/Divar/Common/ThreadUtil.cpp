#include "ThreadUtil.h"

#include <chrono>

namespace ThreadUtil {

bool Event::set() {
  std::lock_guard lock(mutex_);
  if (!signalled_) {
    signalled_ = true;
    condition_.notify_all();
  }
  return true;
}

bool Event::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
  return true;
}

bool Event::wait(uint32_t timeout) {
  std::unique_lock lock(mutex_);
  if (timeout == 0) return signalled_;
  if (timeout == kInfinite) {
    condition_.wait(lock, [this] { return signalled_; });
    return true;
  }
  // The steady clock: a change of the system time neither lengthens nor cuts the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  return condition_.wait_until(lock, deadline, [this] { return signalled_; });
}

MessageQueue::~MessageQueue() {
  for (Message* message : items_) {
    if (message && message->deleteAfterHandling) delete message;
  }
}

bool MessageQueue::post(Message* message) {
  if (!spaceAvailable_.wait(kInfinite)) return false;
  std::lock_guard lock(mutex_);
  items_.push_back(message);
  ++count_;
  itemsAvailable_.set();
  if (capacity_ != 0 && count_ >= capacity_) spaceAvailable_.reset();
  return true;
}

bool MessageQueue::receive(Message*& message, uint32_t timeout) {
  message = nullptr;
  if (!itemsAvailable_.wait(timeout)) return false;
  std::lock_guard lock(mutex_);
  if (items_.empty()) {
    // Another receiver took the message first.
    itemsAvailable_.reset();
    return false;
  }
  message = items_.front();
  items_.pop_front();
  --count_;
  if (items_.empty()) itemsAvailable_.reset();
  if (count_ < capacity_) spaceAvailable_.set();
  return true;
}

}  // namespace ThreadUtil
