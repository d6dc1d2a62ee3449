#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"

#include <algorithm>
#include <chrono>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"

namespace BLXKKZE {
namespace {

constexpr int kIdleRounds = 5;
constexpr uint8_t kPolicyClose = 6;
constexpr uint8_t kPolicyCloseAndEject = 7;

}  // namespace

TimerFlushBuffer& TimerFlushBuffer::instance() {
  static TimerFlushBuffer timer;
  return timer;
}

TimerFlushBuffer::~TimerFlushBuffer() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  changed_.notify_all();
  joinTimer();
}

void TimerFlushBuffer::setRoundMilliseconds(uint32_t milliseconds) {
  std::lock_guard guard(lock_);
  roundMilliseconds_ = milliseconds;
}

bool TimerFlushBuffer::acquire(bool file) {
  std::unique_lock guard(lock_);
  if (held_ && owner_ == std::this_thread::get_id()) return false;
  ++waiting_;
  changed_.wait(guard, [&] { return !held_; });
  --waiting_;
  held_ = true;
  owner_ = std::this_thread::get_id();
  if (file) busy_ = true;
  return true;
}

void TimerFlushBuffer::release() {
  {
    std::lock_guard guard(lock_);
    held_ = false;
    busy_ = false;
    owner_ = {};
  }
  changed_.notify_all();
}

bool TimerFlushBuffer::isBusy() {
  std::lock_guard guard(lock_);
  return busy_;
}

bool TimerFlushBuffer::timerRunning() {
  std::lock_guard guard(lock_);
  return running_;
}

int TimerFlushBuffer::openWaiters() {
  std::lock_guard guard(lock_);
  return waiting_;
}

void TimerFlushBuffer::joinTimer() {
  std::lock_guard guard(threadLock_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TimerFlushBuffer::start() {
  std::lock_guard guard(lock_);
  if (stopping_) return true;
  idleSince_ = Clock::now();
  // A running timer counts its rounds from this close on at its next round's end.
  if (running_) return true;
  // An open waiting for the lock closes its own file later, and that close starts the timer.
  if (waiting_ > 0 || held_) return true;
  std::lock_guard threadGuard(threadLock_);
  // A thread that ended no longer takes the lock: joining it here cannot wait for this one.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  endTimer_ = false;
  thread_ = std::thread([this] { threadFunctionOfCleanUp(); });
  return true;
}

bool TimerFlushBuffer::threadFunctionOfCleanUp() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::TimerFlushBuffer::threadFunctionOfCleanUp";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"Start");
  std::unique_lock guard(lock_);
  const auto round = std::chrono::milliseconds(std::max<uint32_t>(1, roundMilliseconds_));
  bool closed = false;
  for (auto roundEnd = idleSince_ + round;;) {
    if (timerWake_.wait_until(guard, roundEnd, [&] { return stopping_ || endTimer_; })) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"End");
      break;
    }
    const auto now = Clock::now();
    if (held_ || waiting_ > 0) {
      // A file is open (or the lock is taken): no idle round. The rounds count from here until its
      // close counts them anew, so that a close seen before it calls start() cannot end them early.
      idleSince_ = now;
      roundEnd = now + round;
      continue;
    }
    const auto idleRounds = (now - idleSince_) / round;
    // The open lock keeps files from opening while the volume is asked and the container closed.
    held_ = true;
    owner_ = std::this_thread::get_id();
    guard.unlock();
    bool ended = !ProxyWriter::current();
    if (ended) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"End");
    } else if (ProxyWriter::getIsMediaEvent()) {
      uint8_t policy = kPolicyCloseAndEject;
      ProxyWriter::protocolFlushBuffer(true, &policy);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ProxyWriter::protocolFlushBuffer called CLOSE_AND_EJECT");
      closed = ended = true;
    } else if (idleRounds >= kIdleRounds) {
      uint8_t policy = kPolicyClose;
      ProxyWriter::protocolFlushBuffer(true, &policy);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ProxyWriter::protocolFlushBuffer called CLOSE");
      closed = ended = true;
    }
    guard.lock();
    held_ = false;
    owner_ = {};
    changed_.notify_all();
    if (ended) break;
    roundEnd = idleSince_ + round * ((Clock::now() - idleSince_) / round + 1);
  }
  running_ = false;
  return closed;
}

void TimerFlushBuffer::stopTimer() {
  {
    std::lock_guard guard(lock_);
    endTimer_ = true;
  }
  timerWake_.notify_all();
  joinTimer();
  {
    std::lock_guard guard(lock_);
    endTimer_ = false;
  }
}

KZE_RESULT TimerFlushBuffer::joinThreadAndCleanUp(const char** text) {
  {
    std::lock_guard guard(lock_);
    if (busy_) {
      *text = "Inside of open";
      return KZE_RESULT_ERROR_FLUSH_WHILE_OPEN;
    }
  }
  if (!acquire(false)) {
    *text = "Inside of open";
    return KZE_RESULT_ERROR_FLUSH_WHILE_OPEN;
  }
  stopTimer();
  uint8_t policy = kPolicyClose;
  KZE_RESULT cleanup = KZE_RESULT_SUCCESS;
  const bool closed = ProxyWriter::protocolFlushBuffer(true, &policy, &cleanup);
  release();
  if (!closed) {
    *text = "ProxyWriter::protocolFlushBuffer No data";
    return KZE_RESULT_ERROR_NO_PACKED_DATA;
  }
  *text = "ProxyWriter::protocolFlushBuffer CLOSE";
  return cleanup;
}

}  // namespace BLXKKZE
