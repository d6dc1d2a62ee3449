#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"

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
  changed_.notify_all();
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
  joinTimer();
  std::unique_lock guard(lock_);
  // An open waiting for the lock closes its own file later, and that close starts the timer.
  if (waiting_ > 0 || held_ || stopping_) return true;
  started_ = false;
  running_ = true;
  {
    std::lock_guard threadGuard(threadLock_);
    thread_ = std::thread([this] { threadFunctionOfCleanUp(); });
  }
  changed_.wait(guard, [&] { return started_; });
  return true;
}

bool TimerFlushBuffer::threadFunctionOfCleanUp() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::TimerFlushBuffer::threadFunctionOfCleanUp";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"Start");
  std::unique_lock guard(lock_);
  const auto finish = [&](bool result) {
    running_ = false;
    started_ = true;
    guard.unlock();
    changed_.notify_all();
    return result;
  };
  if (waiting_ > 0 || held_ || stopping_) return finish(false);
  held_ = true;
  owner_ = std::this_thread::get_id();
  started_ = true;
  changed_.notify_all();
  bool closed = false;
  for (int idle = 0;;) {
    const bool opening = changed_.wait_for(guard, std::chrono::milliseconds(roundMilliseconds_),
                                           [&] { return waiting_ > 0 || stopping_; });
    if (opening) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"End");
      break;
    }
    guard.unlock();
    if (ProxyWriter::getIsMediaEvent()) {
      uint8_t policy = kPolicyCloseAndEject;
      ProxyWriter::protocolFlushBuffer(true, &policy);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ProxyWriter::protocolFlushBuffer called CLOSE_AND_EJECT");
      closed = true;
    } else if (++idle >= kIdleRounds) {
      uint8_t policy = kPolicyClose;
      ProxyWriter::protocolFlushBuffer(true, &policy);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ProxyWriter::protocolFlushBuffer called CLOSE");
      closed = true;
    }
    guard.lock();
    if (closed) break;
  }
  held_ = false;
  owner_ = {};
  return finish(closed);
}

void TimerFlushBuffer::stopTimer() {
  {
    std::lock_guard guard(lock_);
    ++waiting_;
  }
  changed_.notify_all();
  joinTimer();
  {
    std::lock_guard guard(lock_);
    --waiting_;
  }
  changed_.notify_all();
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
  joinTimer();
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
