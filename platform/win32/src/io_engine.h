// Overlapped I/O of the process: one background thread that carries every pending operation on a
// descriptor to its end when the descriptor is ready, and completes it on its OVERLAPPED.
//
// An operation is an attempt function that transfers what it can without blocking and says whether
// the operation has ended. Attempts run under the engine's lock, so once Cancel returns no attempt
// of the cancelled operations runs again and nothing reaches their buffers.
//
// A thread that starts an operation mostly waits for its event next and carries it on itself
// (AssistWait). So a new operation is not registered with epoll at once (two system calls each):
// the background thread takes the operations that no waiting thread carries at its next round, at
// most kHandOverMs later, and at once those of a caller that blocks in Result.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "win32/handle.h"

namespace jov::win32 {

class IoEngine {
 public:
  // Returns true when the operation has ended; then *status and *bytes say how.
  using Attempt = std::function<bool(NTSTATUS* status, size_t* bytes)>;

  static IoEngine& Get();

  // Starts an operation: tries once at once, and then completes the OVERLAPPED (result and event);
  // otherwise marks it pending, resets its event and leaves the operation to a waiting thread or the
  // background thread. Returns true when it ended at once.
  bool Start(const void* owner, int fd, uint32_t events, OVERLAPPED* overlapped, Attempt attempt);
  // Completes an operation that another mechanism carried (the OVERLAPPED's result and event),
  // so that Result sees it like its own.
  void CompleteExternal(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes);
  // Ends the owner's pending operations with STATUS_CANCELLED.
  void Cancel(const void* owner);
  // The result of an operation; waits for its end when `wait` is set. False while it is pending.
  bool Result(OVERLAPPED* overlapped, bool wait, NTSTATUS* status, size_t* bytes);
  // For a thread that waits on events: when operations pending here will set one of them, waits up
  // to timeoutMs for their descriptors (or for wakeFd) and carries the ready ones on itself, which
  // spares the hand-over through the background thread. False (at once) when none will.
  bool AssistWait(const HANDLE* events, size_t count, int wakeFd, int timeoutMs);

 private:
  struct Operation {
    const void* owner;
    uint32_t events;
    OVERLAPPED* overlapped;
    Attempt attempt;
  };

  // Rounds of the background thread while operations are being started (see the top).
  static constexpr int kHandOverMs = 1;
  // Rounds without a new operation after which the background thread sleeps until woken.
  static constexpr int kQuietRounds = 100;

  IoEngine();
  void Run();
  // Registers the descriptor for the events its pending operations need, unless a waiting thread
  // carries them now; removes it when none is pending (call under the lock).
  void Arm(int fd);
  void Disarm(int fd);
  void Complete(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes);
  // Runs the pending operations of a ready descriptor (call under the lock).
  void Service(int fd);

  std::mutex mutex_;
  std::condition_variable completed_;
  int epoll_;
  int wake_;  // an eventfd in epoll_ that ends the background thread's sleep
  std::map<int, std::list<Operation>> pending_;
  std::set<int> armed_;            // descriptors registered with epoll_
  std::multiset<int> assisted_;    // descriptors that waiting threads poll themselves
  bool started_ = false;           // an operation was left pending since the last round
  int quietRounds_ = 0;
  bool sleeping_ = false;          // the background thread sleeps without a time-out
};

// The BOOL result of a read or write from its status (TRUE for success, FALSE with the error set).
BOOL IoResult(NTSTATUS status, size_t bytes, DWORD* done);

}  // namespace jov::win32
