// A bounded spin for a change another thread makes: a change that comes within a few microseconds
// (a hand-over between two threads) then costs no sleep and no wake on either side.
#pragma once

#include <sched.h>

#include <chrono>

namespace jov {

// The processor's hint that this thread spins.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Looks at `changed()` until it holds (true) or `spin` has passed (false), with a pause between
// looks. The core is yielded every few microseconds: a thread the spinner waits for may need it.
template <typename Changed>
bool SpinFor(const Changed& changed, std::chrono::nanoseconds spin) {
  if (changed()) return true;
  if (spin.count() <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + spin;
  for (int i = 1;; ++i) {
    CpuPause();
    if (changed()) return true;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      sched_yield();
    }
  }
}

}  // namespace jov
