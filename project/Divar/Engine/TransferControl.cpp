#include "TransferControl.h"

namespace {
using Guard = std::unique_lock<std::recursive_mutex>;
}

void TransferControl::PauseLock::wait() {
  std::unique_lock<std::mutex> guard(mutex_);
  condition_.wait(guard, [this] { return !locked_; });
}

void TransferControl::PauseLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  locked_ = false;
  condition_.notify_all();
}

bool TransferControl::PauseLock::isLocked() {
  std::lock_guard<std::mutex> guard(mutex_);
  return locked_;
}

TransferControl::TransferControl(uint32_t halfSize) : halfSize_(halfSize), buffer_(2 * static_cast<size_t>(halfSize)) {}

void TransferControl::reset() {
  Guard guard(mutex_);
  readerHoldsHalf_ = false;
  filledHalves_ = 0;
  readerIndex_ = writerIndex_ = 0;
  endMark_ = false;
  endIndex_ = endSize_ = 0;
  abortFlags_ = 0;
  destinationOpened_ = false;
  sourceGateOpen_ = false;
}

uint8_t* TransferControl::getReadHalf() {
  Guard guard(mutex_);
  spaceCondition_.wait(guard, [this] { return haltedLocked() || filledHalves_ + (readerHoldsHalf_ ? 1 : 0) < 2; });
  if (haltedLocked()) return nullptr;
  readerHoldsHalf_ = true;
  return buffer_.data() + static_cast<size_t>(readerIndex_) * halfSize_;
}

bool TransferControl::putReadHalf(uint32_t bytes) {
  Guard guard(mutex_);
  if (haltedLocked()) return false;
  if (bytes < halfSize_) {
    endMark_ = true;
    endIndex_ = readerIndex_;
    endSize_ = bytes;
  }
  readerIndex_ = (readerIndex_ + 1) % 2;
  readerHoldsHalf_ = false;
  ++filledHalves_;
  dataCondition_.notify_all();
  return true;
}

void TransferControl::abortByReader() {
  Guard guard(mutex_);
  abortFlags_ |= ReadFailed;
  dataCondition_.notify_all();
}

void TransferControl::sourceOpened(bool failed) {
  Guard guard(mutex_);
  if (failed) {
    abortFlags_ |= SourceOpenFailed;
    dataCondition_.notify_all();
  }
  sourceGateOpen_ = true;
  gateCondition_.notify_all();
}

const uint8_t* TransferControl::getWriteHalf(uint32_t& size, bool& last) {
  Guard guard(mutex_);
  dataCondition_.wait(guard, [this] { return haltedLocked() || filledHalves_ > 0; });
  if (haltedLocked()) return nullptr;
  size = endMark_ && endIndex_ == writerIndex_ ? endSize_ : halfSize_;
  last = size < halfSize_;
  return buffer_.data() + static_cast<size_t>(writerIndex_) * halfSize_;
}

bool TransferControl::releaseWriteHalf() {
  Guard guard(mutex_);
  if (haltedLocked()) return false;
  writerIndex_ = (writerIndex_ + 1) % 2;
  --filledHalves_;
  spaceCondition_.notify_all();
  return true;
}

void TransferControl::abortByWriter(Abort flag) {
  Guard guard(mutex_);
  abortFlags_ |= flag;
  spaceCondition_.notify_all();
}

void TransferControl::waitSourceOpenGate() {
  Guard guard(mutex_);
  gateCondition_.wait(guard, [this] { return sourceGateOpen_; });
}

void TransferControl::setDestinationOpened() {
  Guard guard(mutex_);
  destinationOpened_ = true;
}

bool TransferControl::isDestinationOpened() {
  Guard guard(mutex_);
  return destinationOpened_;
}

void TransferControl::setWriting(bool writing) {
  Guard guard(mutex_);
  if (writing_ && stopPending_ && !writing) stop();
  writing_ = writing;
}

bool TransferControl::isStopPending() {
  Guard guard(mutex_);
  return stopPending_;
}

bool TransferControl::isStoped() {
  Guard guard(mutex_);
  return stopped_;
}

uint32_t TransferControl::abortFlags() {
  Guard guard(mutex_);
  return abortFlags_;
}

void TransferControl::stop() {
  Guard guard(mutex_);
  stopped_ = true;
  spaceCondition_.notify_all();
  dataCondition_.notify_all();
}

void TransferControl::requestStop() {
  Guard guard(mutex_);
  if (writing_) {
    stopPending_ = true;
  } else {
    stop();
  }
}

void TransferControl::clearStop() {
  Guard guard(mutex_);
  stopped_ = false;
  stopPending_ = false;
}
