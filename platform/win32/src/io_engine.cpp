#include "io_engine.h"

#include <poll.h>
#include <sys/epoll.h>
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

IoEngine::IoEngine() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  std::thread([this] { Run(); }).detach();
}

namespace {

HANDLE EventOf(const OVERLAPPED* overlapped) {
  // The low bit of the event handle only tells a completion port to stay out.
  return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1});
}

}  // namespace

bool IoEngine::Start(const void* owner, int fd, uint32_t events, OVERLAPPED* overlapped, Attempt attempt) {
  if (HANDLE event = EventOf(overlapped)) ResetEvent(event);
  uint32_t blocked = 0;
  {
    std::lock_guard lock(mutex_);
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    overlapped->InternalHigh = 0;
    if (auto it = pending_.find(fd); it != pending_.end()) {
      for (const auto& op : it->second) blocked |= op.events;
    }
  }
  // Operations of one direction end in the order they were started; the first of its direction is
  // tried at once, outside the lock (the other thread of an exchange works on the same engine).
  NTSTATUS status;
  size_t bytes = 0;
  const bool ended = !(events & blocked) && attempt(&status, &bytes);
  std::lock_guard lock(mutex_);
  if (ended) {
    Complete(overlapped, status, bytes);
    return true;
  }
  pending_[fd].push_back({owner, events, overlapped, std::move(attempt)});
  Arm(fd);
  return false;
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
  if (wait) completed_.wait(lock, [&] { return !pending(); });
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
  Arm(fd);
}

void IoEngine::Run() {
  epoll_event events[64];
  for (;;) {
    const int n = epoll_wait(epoll_, events, 64, -1);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) Service(events[i].data.fd);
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
    for (const auto& p : fds) Disarm(p.fd);
  }
  if (fds.empty()) return false;
  fds.push_back({wakeFd, POLLIN, 0});
  poll(fds.data(), fds.size(), timeoutMs);
  uint64_t drained;
  if (read(wakeFd, &drained, sizeof drained) < 0) {
    // Nothing written: woken by a descriptor or the time-out.
  }
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (fds[i].revents != 0) {
      Service(fds[i].fd);
    } else {
      Arm(fds[i].fd);
    }
  }
  return true;
}

BOOL IoResult(NTSTATUS status, size_t bytes, DWORD* done) {
  if (done) *done = static_cast<DWORD>(bytes);
  if (status == STATUS_SUCCESS) return TRUE;
  return FailStatus(status);
}

}  // namespace jov::win32
