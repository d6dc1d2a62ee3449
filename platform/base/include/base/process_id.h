// This process's id without a system call each time it is asked (a request's check, a handle's
// holder): read once, and again in a child after a fork.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace jov {

inline pid_t CurrentProcessId() {
  static std::atomic<pid_t> self = [] {
    pthread_atfork(nullptr, nullptr, [] { self.store(getpid(), std::memory_order_relaxed); });
    return getpid();
  }();
  return self.load(std::memory_order_relaxed);
}

}  // namespace jov
