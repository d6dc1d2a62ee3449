#include "io_engine.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "win32/synch.h"

namespace jov::win32 {

IoEngine& IoEngine::Get() {
  static auto* engine = new IoEngine;  // never destroyed: its thread runs until the process ends
  return *engine;
}

IoEngine::IoEngine() : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  std::thread([this] { Run(); }).detach();
}

namespace {

HANDLE EventOf(const OVERLAPPED* overlapped) {
  // The low bit of the event handle only tells a completion port to stay out.
  return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1});
}

}  // namespace

bool IoEngine::Start(const void* owner, int fd, uint32_t events, OVERLAPPED* overlapped, Attempt attempt) {
  uint32_t blocked = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(fd); it != pending_.end()) {
      for (const auto& op : it->second) blocked |= op.events;
    }
  }
  // Operations of one direction end in the order they were started; the first of its direction is
  // tried at once, outside the lock (the other thread of an exchange works on the same engine).
  // One that ends at once only sets the event: resetting it first would change nothing.
  NTSTATUS status;
  size_t bytes = 0;
  if (!(events & blocked) && attempt(&status, &bytes)) {
    std::lock_guard lock(mutex_);
    Complete(overlapped, status, bytes);
    return true;
  }
  // Nothing can end the operation before it is queued below.
  if (HANDLE event = EventOf(overlapped)) ResetEvent(event);
  std::lock_guard lock(mutex_);
  overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
  overlapped->InternalHigh = 0;
  pending_[fd].push_back({owner, events, overlapped, std::move(attempt)});
  started_ = true;
  if (sleeping_) {
    sleeping_ = false;
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // A full counter wakes the thread as well.
    }
  }
  return false;
}

void IoEngine::CompleteExternal(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes) {
  std::lock_guard lock(mutex_);
  Complete(overlapped, status, bytes);
}

void IoEngine::Cancel(const void* owner) {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto& queue = it->second;
    for (auto op = queue.begin(); op != queue.end();) {
      if (op->owner == owner) {
        Complete(op->overlapped, STATUS_CANCELLED, 0);
        op = queue.erase(op);
      } else {
        ++op;
      }
    }
    const int fd = it->first;
    if (queue.empty()) {
      it = pending_.erase(it);
      Disarm(fd);
    } else {
      ++it;
    }
  }
}

bool IoEngine::Result(OVERLAPPED* overlapped, bool wait, NTSTATUS* status, size_t* bytes) {
  std::unique_lock lock(mutex_);
  auto pending = [&] { return static_cast<NTSTATUS>(overlapped->Internal) == STATUS_PENDING; };
  if (wait && pending()) {
    // Nobody may be waiting for the event: the background thread takes the operation now.
    for (const auto& [fd, queue] : pending_) {
      for (const auto& op : queue) {
        if (op.overlapped == overlapped) Arm(fd);
      }
    }
    completed_.wait(lock, [&] { return !pending(); });
  }
  if (pending()) return false;
  *status = static_cast<NTSTATUS>(overlapped->Internal);
  *bytes = overlapped->InternalHigh;
  return true;
}

void IoEngine::Arm(int fd) {
  auto it = pending_.find(fd);
  if (it == pending_.end()) {
    Disarm(fd);
    return;
  }
  if (assisted_.contains(fd)) return;
  epoll_event ev{};
  for (const auto& op : it->second) ev.events |= op.events;
  ev.events |= EPOLLONESHOT;
  ev.data.fd = fd;
  if (!armed_.insert(fd).second && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0) return;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

void IoEngine::Disarm(int fd) {
  if (armed_.erase(fd)) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void IoEngine::Complete(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes) {
  overlapped->InternalHigh = bytes;
  overlapped->Internal = static_cast<ULONG_PTR>(status);
  if (HANDLE event = EventOf(overlapped)) SetEvent(event);
  completed_.notify_all();
}

void IoEngine::Service(int fd) {
  auto it = pending_.find(fd);
  if (it == pending_.end()) return;
  auto& queue = it->second;
  // Each operation in turn; a read or write waits behind an earlier one of its direction.
  uint32_t blocked = 0;
  for (auto op = queue.begin(); op != queue.end();) {
    NTSTATUS status;
    size_t bytes = 0;
    if (!(op->events & blocked) && op->attempt(&status, &bytes)) {
      Complete(op->overlapped, status, bytes);
      op = queue.erase(op);
    } else {
      blocked |= op->events;
      ++op;
    }
  }
  if (queue.empty()) pending_.erase(it);
}

void IoEngine::Run() {
  epoll_event events[64];
  int timeoutMs = kHandOverMs;
  for (;;) {
    const int n = epoll_wait(epoll_, events, 64, timeoutMs);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        uint64_t drained;
        if (read(wake_, &drained, sizeof drained) < 0) {
          // Drained already.
        }
        continue;
      }
      Service(fd);
      Arm(fd);
    }
    // The operations that no thread carries on itself are this thread's from now on.
    for (const auto& [fd, queue] : pending_) {
      if (!armed_.contains(fd)) Arm(fd);
    }
    quietRounds_ = started_ ? 0 : quietRounds_ + 1;
    started_ = false;
    sleeping_ = quietRounds_ >= kQuietRounds;
    timeoutMs = sleeping_ ? -1 : kHandOverMs;
  }
}

bool IoEngine::AssistWait(const HANDLE* events, size_t count, int wakeFd, int timeoutMs) {
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, queue] : pending_) {
      for (const auto& op : queue) {
        if (std::find(events, events + count, EventOf(op.overlapped)) != events + count) {
          fds.push_back({fd, static_cast<short>(op.events), 0});
        }
      }
    }
    // The background thread leaves these descriptors alone meanwhile, so that it does not race
    // this thread for them.
    for (const auto& p : fds) {
      assisted_.insert(p.fd);
      Disarm(p.fd);
    }
  }
  if (fds.empty()) return false;
  fds.push_back({wakeFd, POLLIN, 0});
  uint64_t drained;
  if (poll(fds.data(), fds.size(), timeoutMs) > 0 && fds.back().revents != 0 &&
      read(wakeFd, &drained, sizeof drained) < 0) {
    // Drained by the time it was read: nothing to do.
  }
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    assisted_.erase(assisted_.find(fds[i].fd));
    if (fds[i].revents != 0) Service(fds[i].fd);
  }
  // What is left pending goes to the background thread.
  for (size_t i = 0; i + 1 < fds.size(); ++i) Arm(fds[i].fd);
  return true;
}

BOOL IoResult(NTSTATUS status, size_t bytes, DWORD* done) {
  if (done) *done = static_cast<DWORD>(bytes);
  if (status == STATUS_SUCCESS) return TRUE;
  return FailStatus(status);
}

}  // namespace jov::win32
