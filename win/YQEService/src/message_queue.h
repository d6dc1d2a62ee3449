// A thread's message queue: any thread posts, the owning thread takes the messages in order, waiting
// while there is none (the main-thread loops of the service and the listener).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace YQEServiceGlobal {

template <typename Message>
class MessageQueue {
 public:
  void Post(Message message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    changed_.notify_all();
  }
  Message Get() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty(); });
    Message message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> queue_;
};

}  // namespace YQEServiceGlobal
