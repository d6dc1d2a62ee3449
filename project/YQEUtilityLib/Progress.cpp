// The progress timer. Every progress thread of the process waits on one condition variable: a stop
// and a change of a test's clock wake them all, and each looks at its own stop flag and deadline.
#include "Progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "base/time.h"

namespace YqeUtilityLib {
namespace {

std::mutex g_mutex;
std::condition_variable g_wake;

}  // namespace

Progress::Progress(ProcessCallback* callback, uint32_t context) : m_pCallback(callback), m_context(context) {}

Progress::~Progress() { stop(); }

void Progress::clockChanged() {
  std::lock_guard lock(g_mutex);
  g_wake.notify_all();
}

void Progress::report(uint8_t percent) {
  if (m_lastPercent.exchange(percent) == percent) return;
  if (m_pCallback) m_pCallback->notifyProgress(percent, m_context);
}

void Progress::start(uint8_t from, uint8_t to, uint8_t step, uint32_t intervalSeconds) {
  stop();
  report(from);
  {
    std::lock_guard lock(g_mutex);
    m_stopRequested = false;
  }
  const int64_t startTime = jov::Clock::SystemTime();
  m_pThread = std::make_unique<std::thread>([=, this] { run(from, to, step, intervalSeconds, startTime); });
}

void Progress::setProgress(uint8_t percent) {
  stop();
  report(percent);
}

void Progress::stop() {
  if (!m_pThread) return;
  if (m_pThread->get_id() == std::this_thread::get_id()) {
    throw std::logic_error("Progress::stop called on the progress thread");
  }
  {
    std::lock_guard lock(g_mutex);
    m_stopRequested = true;
    g_wake.notify_all();
  }
  m_pThread->join();
  m_pThread.reset();
}

void Progress::run(uint8_t from, uint8_t to, uint8_t step, uint32_t intervalSeconds, int64_t startTime) {
  const int64_t interval = static_cast<int64_t>(intervalSeconds) * jov::kTicksPerSecond;
  int64_t deadline = startTime;
  for (uint8_t current = static_cast<uint8_t>(from + step); current < to; current = static_cast<uint8_t>(current + step)) {
    deadline += interval;
    {
      std::unique_lock lock(g_mutex);
      for (;;) {
        if (m_stopRequested) return;
        const int64_t remaining = deadline - jov::Clock::SystemTime();
        if (remaining <= 0) break;
        // 100 ns ticks; a manual clock's waiters are woken by clockChanged() before this runs out.
        g_wake.wait_for(lock, std::chrono::microseconds(remaining / 10 + 1));
      }
    }
    report(current);
  }
}

}  // namespace YqeUtilityLib
