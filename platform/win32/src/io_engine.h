// Overlapped I/O of the process: one background thread that carries every pending operation on a
// descriptor to its end when the descriptor is ready, and completes it on its OVERLAPPED.
//
// An operation is an attempt function that transfers what it can without blocking and says whether
// the operation has ended. Attempts run under the engine's lock, so once Cancel returns no attempt
// of the cancelled operations runs again and nothing reaches their buffers.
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

  // Starts an operation: marks the OVERLAPPED pending and resets its event, tries once at once and
  // otherwise leaves the operation to the background thread. Returns true when it ended at once.
  bool Start(const void* owner, int fd, uint32_t events, OVERLAPPED* overlapped, Attempt attempt);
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

  IoEngine();
  void Run();
  // Registers the descriptor for the events its pending operations need (call under the lock).
  void Arm(int fd);
  void Disarm(int fd);
  void Complete(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes);
  // Runs the pending operations of a ready descriptor and registers it again (call under the lock).
  void Service(int fd);

  std::mutex mutex_;
  std::condition_variable completed_;
  int epoll_;
  std::map<int, std::list<Operation>> pending_;
  std::set<int> armed_;  // descriptors registered with epoll_
};

// The BOOL result of a read or write from its status (TRUE for success, FALSE with the error set).
BOOL IoResult(NTSTATUS status, size_t bytes, DWORD* done);

}  // namespace jov::win32
