// The threads of the writer's short-lived jobs (the writer thread of an open file, the parity of one
// write): a job runs on an idle thread of the pool, or on a new one when none is idle, so the pool
// grows to the jobs that run at once and no file or write starts a thread of its own. A thread
// that finished its job waits for the next one and ends after kIdleSeconds without one.
#pragma once

#include <cstdint>
#include <functional>

namespace Util {

class ThreadPool {
 public:
  static constexpr int kIdleSeconds = 30;
  // The process's pool (never destroyed: its idle threads may outlive main).
  static ThreadPool& instance();
  // Runs `job` on a pooled thread; false when no thread could be had (the job does not run).
  bool run(std::function<void()> job);

 private:
  ThreadPool() = default;
  struct State;
  State& state();
};

}  // namespace Util
