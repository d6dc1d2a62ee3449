// Progress turns a slow step without progress information of its own into a percentage that rises on
// a timer. start(from, to, step, interval) reports `from` at once and then, on a thread of its own,
// from + step, from + 2 step, ... one every `interval` seconds while the value stays below `to`;
// setProgress and stop end the thread at once. A value equal to the last one reported is not reported
// again.
//
// Deadlines are read on the machine's injectable clock (jov::Clock::SystemTime) and counted from the
// start, interval after interval, so that a late wake-up does not push the later reports back. A test
// that moves a manual clock calls Progress::clockChanged() to have the waiting threads look again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class Progress {
 public:
  // callback: not owned, may be null (reports then only update the last percentage).
  Progress(ProcessCallback* callback, uint32_t context);
  virtual ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void start(uint8_t from, uint8_t to, uint8_t step, uint32_t intervalSeconds);
  void setProgress(uint8_t percent);
  // Ends the progress thread and waits for it. Refused with std::logic_error on the progress thread
  // itself (a thread cannot wait for its own end).
  void stop();

  static void clockChanged();

 private:
  void report(uint8_t percent);
  void run(uint8_t from, uint8_t to, uint8_t step, uint32_t intervalSeconds, int64_t startTime);

  ProcessCallback* m_pCallback;
  uint32_t m_context;
  std::unique_ptr<std::thread> m_pThread;
  bool m_stopRequested = false;  // guarded by the progress threads' mutex
  // Shared by the worker thread and the progress thread.
  std::atomic<uint8_t> m_lastPercent{0xFF};
};

}  // namespace YqeUtilityLib
