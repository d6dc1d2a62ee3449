#include "BLXKKZE/Common/Util/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Util {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;  // not yet taken
  int idle = 0;  // waiting for a job
};

ThreadPool& ThreadPool::instance() {
  static auto* pool = new ThreadPool;
  return *pool;
}

ThreadPool::State& ThreadPool::state() {
  static auto* state = new State;
  return *state;
}

bool ThreadPool::run(std::function<void()> job) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.jobs.push_back(std::move(job));
  if (s.idle >= static_cast<int>(s.jobs.size())) {
    s.ready.notify_one();
    return true;
  }
  try {
    std::thread([&s] {
      std::unique_lock lock(s.mutex);
      for (;;) {
        while (s.jobs.empty()) {
          ++s.idle;
          const bool woken = s.ready.wait_for(lock, std::chrono::seconds(kIdleSeconds), [&] { return !s.jobs.empty(); });
          --s.idle;
          if (!woken) return;
        }
        std::function<void()> next = std::move(s.jobs.front());
        s.jobs.pop_front();
        lock.unlock();
        next();
        next = nullptr;  // what the job holds goes before the thread waits again
        lock.lock();
      }
    }).detach();
  } catch (const std::system_error&) {
    s.jobs.pop_back();
    return false;
  }
  return true;
}

}  // namespace Util
