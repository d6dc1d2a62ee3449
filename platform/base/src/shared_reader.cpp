#include "base/shared_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace jov {

SharedReader::SharedReader(int fd, ReadOne read)
    : fd_(fd),
      read_(std::move(read)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SharedReader::~SharedReader() {
  if (wake_ >= 0) close(wake_);
  if (kick_ >= 0) close(kick_);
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

void SharedReader::RunStandby() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !ended_) {
    if (pumping_) {
      idle_.wait(lock);
      continue;
    }
    standbyPolling_ = true;
    lock.unlock();
    pollfd fds[2] = {{fd_, POLLIN, 0}, {kick_, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n > 0 && fds[1].revents) Drain(kick_);
    lock.lock();
    standbyPolling_ = false;
    // A waiter that began to read meanwhile takes the frame.
    if (n <= 0 || !fds[0].revents || pumping_ || stopping_ || ended_) continue;
    standbyReading_ = true;
    lock.unlock();
    Read read = read_();
    if (read == Read::Empty && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) read = Read::End;
    lock.lock();
    standbyReading_ = false;
    if (read == Read::End) ended_ = true;
    idle_.notify_all();
  }
}

SharedReader::Pumped SharedReader::Pump(const std::function<bool()>& done,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  {
    std::unique_lock lock(mutex_);
    if (pumping_) return Pumped::Busy;
    pumper_ = std::this_thread::get_id();
    pumping_ = true;
    if (standbyPolling_) Signal(kick_);
    // The standby thread ends the frame it reads now; from then on only this thread reads.
    idle_.wait(lock, [&] { return !standbyReading_; });
  }
  Pumped result;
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
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno != EINTR) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      continue;
    }
    if (n > 0 && fds[1].revents) Drain(wake_);
    if (n > 0 && fds[0].revents) {
      Read read = read_();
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
  }
  idle_.notify_all();
  return result;
}

void SharedReader::Wake() {
  if (pumping_.load() && pumper_.load() != std::this_thread::get_id()) Signal(wake_);
}

void SharedReader::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !pumping_ && !standbyReading_; });
}

void SharedReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (standbyPolling_) Signal(kick_);
  }
  idle_.notify_all();
}

bool SharedReader::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace jov
