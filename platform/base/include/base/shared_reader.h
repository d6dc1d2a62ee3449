// A socket read by the thread that waits for what comes on it, else by a standby thread.
//
// A thread blocked in a call whose end arrives on the socket (a sender waiting for its reply, a client
// waiting for its message) reads the socket itself and handles every frame it reads, its own and
// others', so the frame that ends its wait reaches it without a hand-over between threads. One thread
// reads at a time; while none waits that way, the standby thread reads (RunStandby), so that frames
// nobody waits for are still handled. The standby thread is not woken by frames a waiter reads.
//
// Taking the socket from the standby thread and giving it back costs system calls; waiters that come
// one after the other (a request/reply loop) would pay them on every wait. So a waiter leaves the
// socket unwatched when it is done, and the standby thread watches it again once no thread has waited
// for kHandBack: a frame that comes in that moment with nobody waiting is read that much later. A
// thread that waits its own way meanwhile (Busy, or Attend) has the socket watched at once (once the
// reading waiter is done), and so has a waiter that waited longer than that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace jov {

class SharedReader {
 public:
  // Reads one frame and handles it: with `wait` the read waits for one (Empty only when a signal
  // cut it short), else it does not (MSG_DONTWAIT: Empty when none is there).
  enum class Read { Frame, Empty, End };
  using ReadOne = std::function<Read(bool wait)>;
  enum class Pumped { Done, Ended, TimedOut, Busy };

  // How a reading waiter waits: with kPoll in poll() beside an eventfd that Wake sets, then reads;
  // else in the read itself (one system call instead of two), and sees a Wake after at most
  // `lookAgain` (set as the socket's receive time-out; kNoWake: Wake is not used), from then on
  // waiting in poll() until it read a frame. A waiter whose deadline is nearer than that waits in poll().
  static constexpr std::chrono::milliseconds kPoll{0};
  static constexpr std::chrono::milliseconds kNoWake = std::chrono::milliseconds::max();
  SharedReader(int fd, ReadOne read, std::chrono::milliseconds lookAgain = kPoll);
  ~SharedReader();
  SharedReader(const SharedReader&) = delete;
  SharedReader& operator=(const SharedReader&) = delete;

  // The standby thread's work: reads while no waiting thread does, until the socket ended or Stop.
  void RunStandby();
  // How long a socket a waiter left stays unwatched by the standby thread.
  static constexpr std::chrono::milliseconds kHandBack{2};

  // Reads on this thread until `done()` holds (Done), the socket ended (Ended, also when it had
  // already) or `deadline` passed (TimedOut). Busy at once when another thread reads for a waiter:
  // the caller then waits its own way, and that thread (then the standby thread) handles its frames.
  // `start`, when given, runs once before the first read, after this thread took the socket from the
  // standby thread (or, Busy, at once): what it sends is answered to a reader already in place, so the
  // answer never wakes the standby thread. `done` and `start` are called without the reader's lock.
  Pumped Pump(const std::function<bool()>& done,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
              const std::function<void()>& start = {});
  // What a reading waiter waits for may have happened on another thread: it looks again (see
  // lookAgain).
  void Wake();
  // A thread waits its own way for a frame on the socket: the standby thread watches it from now on
  // (once the reading waiter, if any, is done).
  void Attend();
  // The standby thread ends (after the frame it handles); a reading waiter stays until its end.
  void Stop();
  // Waits until no thread reads (a waiter that reads has seen its end).
  void WaitIdle();
  bool Ended();

 private:
  void Signal(int fd);
  void Watch(bool on);
  // The standby thread watches the socket (under the mutex).
  void HandBack();
  static void Drain(int fd);

  const int fd_;
  const ReadOne read_;
  const std::chrono::milliseconds lookAgain_;
  const int wake_;   // eventfd: wakes the reading waiter's poll
  const int kick_;   // eventfd: ends the standby thread's wait
  const int standbySet_;  // epoll: what the standby thread waits for
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<bool> pumping_{false};
  std::atomic<std::thread::id> pumper_{};
  bool standbyReading_ = false;
  bool watched_ = true;       // the socket is in the standby thread's set
  bool attend_ = false;       // hand the socket back as soon as the reading waiter is done
  bool parked_ = false;       // the standby thread waits without a time limit, the socket unwatched
  uint64_t waits_ = 0;        // waits that read, counted
  std::chrono::steady_clock::time_point lastRead_{};  // when the last waiter stopped reading
  bool ended_ = false;
  bool stopping_ = false;
};

}  // namespace jov
