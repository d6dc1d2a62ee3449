// A guard against hangs in the window tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace divar_testing {

// Aborts the test program with `what` unless it is destroyed within three minutes: a hang fails the
// run instead of stalling it.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : thread([this, what = std::move(what)] {
          std::unique_lock guard(mutex);
          if (!finished.wait_for(guard, std::chrono::minutes(3), [this] { return done; })) {
            fprintf(stderr, "%s\n", what.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard guard(mutex);
      done = true;
    }
    finished.notify_all();
    thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread thread;
};

}  // namespace divar_testing
