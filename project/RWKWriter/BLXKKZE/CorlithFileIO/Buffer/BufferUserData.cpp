#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace CorlithFileIO {

BufferUserData::BufferUserData() { reset(); }

BufferUserData::BufferUserData(const uint8_t* data, uint32_t length) {
  reset();
  resize(length);
  uint32_t copied = 0;
  append(data, length, &copied);
}

bool BufferUserData::isInUse() {
  Util::ScopedLock guard(lock_);
  return inUse_;
}

void BufferUserData::setInUse(bool inUse) {
  Util::ScopedLock guard(lock_);
  inUse_ = inUse;
}

uint32_t BufferUserData::capacityThreshold() const {
  return static_cast<uint32_t>(std::min<uint64_t>(block_.getSize(), std::numeric_limits<uint32_t>::max()));
}

void BufferUserData::reset() {
  Util::ScopedLock guard(lock_);
  used_ = 0;
  inUse_ = false;
  headCount = 0;
  dirty_ = false;
  threshold_ = capacityThreshold();
}

template <typename Fill>
void BufferUserData::fill(uint32_t length, uint32_t* done, Fill fillBytes) {
  const uint32_t count = std::min(length, getFreeSize());
  if (count != 0) {
    fillBytes(block_.get() + used_, count);
    used_ += count;
    dirty_ = true;
  }
  *done = count;
}

void BufferUserData::append(const uint8_t* data, uint32_t length, uint32_t* copied) {
  fill(length, copied, [data](uint8_t* to, uint32_t count) { std::memcpy(to, data, count); });
}

void BufferUserData::addZero(uint32_t length, uint32_t* added) {
  fill(length, added, [](uint8_t* to, uint32_t count) { std::memset(to, 0, count); });
}

void BufferUserData::setUsedSize(uint32_t used) {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::BufferUserData::setUsedSize", u"[####]m_bufferUsedSize=%ld", used);
  used_ = used;
}

void BufferUserData::resetThreshold() { threshold_ = capacityThreshold(); }

void BufferUserData::setupAsInitialIncompleteBuffer(uint64_t fileSize, uint64_t groupBytes) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::BufferUserData::setupAsInitialIncompleteBuffer";
  const uint32_t capacity = capacityThreshold();
  threshold_ = capacity;
  const uint64_t rubBytes = USBManager::getRubBytes();
  if (groupBytes == 0 || capacity == 0) return;
  const uint64_t remains = (fileSize / rubBytes * rubBytes) % groupBytes;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]remains_by_K=%lu", remains);
  if (remains == 0) return;
  threshold_ = capacity - static_cast<uint32_t>(remains % capacity);
  if (remains >= capacity) KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]incomplete_for_bufflen=%lu", threshold_);
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"m_remainsForBufferFlush=%llu", uint64_t{threshold_});
}

}  // namespace CorlithFileIO
