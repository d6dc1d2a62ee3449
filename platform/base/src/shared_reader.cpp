#include "base/shared_reader.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace jov {

SharedReader::SharedReader(int fd, ReadOne read, std::chrono::milliseconds lookAgain)
    : fd_(fd),
      read_(std::move(read)),
      lookAgain_(lookAgain),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      standbySet_(epoll_create1(EPOLL_CLOEXEC)) {
  epoll_event kick{};
  kick.events = EPOLLIN;
  kick.data.fd = kick_;
  epoll_ctl(standbySet_, EPOLL_CTL_ADD, kick_, &kick);
  Watch(true);
  if (lookAgain != kPoll && lookAgain != kNoWake) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(lookAgain).count();
    const timeval limit{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
}

SharedReader::~SharedReader() {
  for (int fd : {wake_, kick_, standbySet_}) {
    if (fd >= 0) close(fd);
  }
}

// The standby thread watches the socket only while no waiter reads it, so a frame a waiter reads
// never wakes it.
void SharedReader::Watch(bool on) {
  epoll_event socket{};
  socket.events = EPOLLIN;
  socket.data.fd = fd_;
  epoll_ctl(standbySet_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd_, &socket);
}

void SharedReader::Signal(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void SharedReader::Drain(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void SharedReader::HandBack() {
  attend_ = false;
  if (watched_ || ended_) return;
  Watch(true);
  watched_ = true;
}

void SharedReader::RunStandby() {
  std::unique_lock lock(mutex_);
  uint64_t seen = 0;  // the wait it saw going on at its last look
  while (!stopping_ && !ended_) {
    // A socket a waiter left unwatched is watched again once no thread waited for kHandBack. During
    // a wait it looks again after kHandBack; one that is still going on then hands the socket back
    // itself when it ends (it waited long: that costs it little).
    int timeoutMs = -1;
    if (!watched_) {
      const auto idle = std::chrono::steady_clock::now() - lastRead_;
      if (pumping_ && waits_ == seen) {
        parked_ = true;
      } else if (pumping_ || idle < kHandBack) {
        seen = waits_;
        timeoutMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(pumping_ ? kHandBack : kHandBack - idle).count());
      } else {
        HandBack();
      }
    }
    lock.unlock();
    epoll_event events[2];
    const int n = epoll_wait(standbySet_, events, 2, timeoutMs);
    uint32_t socket = 0;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == kick_) {
        Drain(kick_);
      } else {
        socket = events[i].events;
      }
    }
    lock.lock();
    parked_ = false;
    // A waiter that began to read meanwhile takes the frame.
    if (!socket || pumping_ || stopping_ || ended_) continue;
    standbyReading_ = true;
    lock.unlock();
    Read read = read_(false);
    if (read == Read::Empty && (socket & (EPOLLERR | EPOLLHUP))) read = Read::End;
    lock.lock();
    standbyReading_ = false;
    if (read == Read::End) ended_ = true;
    idle_.notify_all();
  }
}

SharedReader::Pumped SharedReader::Pump(const std::function<bool()>& done,
                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                        const std::function<void()>& start) {
  {
    std::unique_lock lock(mutex_);
    if (pumping_) {
      attend_ = true;  // this thread waits its own way: the socket goes back once the reader is done
      lock.unlock();
      if (start) start();
      return Pumped::Busy;
    }
    pumper_ = std::this_thread::get_id();
    pumping_ = true;
    ++waits_;
    if (watched_) {
      // The standby thread waits without the socket from now on: woken, it learns to look again later.
      Watch(false);
      watched_ = false;
      parked_ = true;
      Signal(kick_);
    }
    // The standby thread ends the frame it reads now; from then on only this thread reads.
    idle_.wait(lock, [&] { return !standbyReading_; });
  }
  if (start) start();
  Pumped result;
  bool pollNext = false;
  for (;;) {
    if (done()) {
      result = Pumped::Done;
      break;
    }
    if (Ended()) {
      result = Pumped::Ended;
      break;
    }
    int timeoutMs = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        result = Pumped::TimedOut;
        break;
      }
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    if (lookAgain_ != kPoll && !pollNext && (!deadline || std::chrono::milliseconds(timeoutMs) > lookAgain_)) {
      const Read read = read_(true);
      if (read == Read::End) {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      // Nothing read: the receive time-out passed, a signal cut the read short, or the socket was set
      // not to wait; the next wait is in poll(), which also sees a Wake at once.
      pollNext = read == Read::Empty;
      continue;
    }
    pollNext = false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno != EINTR) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      continue;
    }
    if (n > 0 && fds[1].revents) Drain(wake_);
    if (n > 0 && fds[0].revents) {
      Read read = read_(false);
      // An error or hang-up with nothing to read is the socket's end too.
      if (read == Read::Empty && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) read = Read::End;
      if (read == Read::End) {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    pumping_ = false;
    lastRead_ = std::chrono::steady_clock::now();
    if (attend_ || parked_) HandBack();
  }
  idle_.notify_all();
  return result;
}

void SharedReader::Wake() {
  if (pumping_.load() && pumper_.load() != std::this_thread::get_id()) Signal(wake_);
}

void SharedReader::Attend() {
  std::lock_guard lock(mutex_);
  if (pumping_) {
    attend_ = true;
  } else {
    HandBack();
  }
}

void SharedReader::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !pumping_ && !standbyReading_; });
}

void SharedReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    Signal(kick_);
  }
  idle_.notify_all();
}

bool SharedReader::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace jov
