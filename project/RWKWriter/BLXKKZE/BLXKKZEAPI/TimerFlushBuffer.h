// The process-wide open lock and the idle timer of the packed container. Every open of a
// user-data file takes the open lock until that file is closed. A closed packed file that leaves
// the container open starts the timer; its thread then serves the container until it is closed:
// at the end of each one-second round with no file open it asks the volume for a media event
// (closing the container at once on one) and closes the container once five rounds have passed
// since the last close. The thread holds the open lock only while it asks and closes, so an open
// never waits for the timer otherwise, and a run of packed files starts one thread, not one a file.
//
// The lock is not re-entrant: a second open on the thread that holds it is refused, so a thread
// can never wait for a timer it keeps from running. The timer starts only when no open waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "BLXKKZE/Common/KZEResult.h"

namespace BLXKKZE {

class TimerFlushBuffer {
 public:
  static TimerFlushBuffer& instance();
  // Ends a running timer thread and joins it (library unload).
  ~TimerFlushBuffer();
  TimerFlushBuffer(const TimerFlushBuffer&) = delete;
  TimerFlushBuffer& operator=(const TimerFlushBuffer&) = delete;

  // Takes the open lock for a user-data file (`file`) or a container close; waits while another
  // thread holds it. False when the calling thread holds it already.
  bool acquire(bool file);
  // Releases the open lock (and the busy flag of a file).
  void release();
  // A user-data file is open.
  bool isBusy();

  // A packed file was closed and the container stays open: the idle rounds count from now. Starts
  // the timer thread unless it runs already or an open waits for the lock.
  bool start();
  // The timer thread's body; true when it closed the container.
  bool threadFunctionOfCleanUp();
  // The volume flush: refused while a file is open; ends the timer and closes the container
  // with policy CLOSE. `text` gets the outcome's log text.
  KZE_RESULT joinThreadAndCleanUp(const char** text);
  // Ends and joins a running timer thread without closing anything.
  void stopTimer();
  bool timerRunning();
  // Opens announced and waiting for the lock.
  int openWaiters();

  // Length of one idle round (1000 ms; tests shorten it).
  void setRoundMilliseconds(uint32_t milliseconds);

 private:
  using Clock = std::chrono::steady_clock;
  TimerFlushBuffer() = default;
  void joinTimer();

  std::mutex lock_;
  std::condition_variable changed_;     // the open lock was released
  std::condition_variable timerWake_;   // the timer thread is asked to end
  bool held_ = false;
  std::thread::id owner_;
  int waiting_ = 0;     // opens announced and waiting for the lock
  bool busy_ = false;   // a user-data file is open
  bool stopping_ = false;
  bool endTimer_ = false;  // the running timer thread is asked to end without closing anything
  bool running_ = false;
  Clock::time_point idleSince_;  // the last close of a packed file
  uint32_t roundMilliseconds_ = 1000;
  std::thread thread_;
  std::mutex threadLock_;
};

}  // namespace BLXKKZE
