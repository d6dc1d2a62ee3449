// Test helpers: a thread that runs submitted calls in order, and waiting for another thread to reach
// a state that can only be observed from outside (a waiter count).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace jov::testing {

class ThreadRunner {
 public:
  ThreadRunner() : thread_([this] { Loop(); }) {}
  ~ThreadRunner() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  // Runs f on the thread after the calls submitted before it.
  template <typename F>
  auto Start(F f) -> std::future<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back([task] { (*task)(); });
    }
    ready_.notify_one();
    return result;
  }
  template <typename F>
  auto Run(F f) {
    return Start(std::move(f)).get();
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !calls_.empty(); });
      if (calls_.empty()) return;
      auto call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
  bool stop_ = false;
  std::thread thread_;
};

// Polls until the predicate holds (bounded); for states another thread reaches by blocking.
inline bool Eventually(const std::function<bool()>& predicate) {
  for (int i = 0; i < 20000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return predicate();
}

}  // namespace jov::testing
