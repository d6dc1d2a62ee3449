#include "BLXKKZE/BLXKKZEAPI/WriterRingBuffer.h"

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"

namespace BLXKKZE {

constexpr uint64_t kBlockBytes = 2048;

// The usable event: manual reset, created signalled. Set at every reset in the new write mode.
class WriterRingBuffer::Usable : public IfNotifyBufferUsable {
 public:
  void notifyBufferUsable() override {
    if (YmfsCtrlVolume::settings().newWrite) event.setEvent();
  }
  Util::Event event{true, true};
};

void RingBufferUserData::reset() {
  BufferUserData::reset();
  if (ring_) ring_->notifyBufferUsable();
}

WriterRingBuffer::WriterRingBuffer(uint32_t count) : usable_(std::make_shared<Usable>()) {
  for (uint32_t i = 0; i < count; ++i) buffers_.push_back(std::make_shared<RingBufferUserData>(usable_));
}

std::shared_ptr<CorlithFileIO::BufferUserData> WriterRingBuffer::getCurrentBuffer() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::WriterRingBuffer::getCurrentBuffer";
  if (current_) return current_;
  if (buffers_.empty()) return nullptr;
  if (!YmfsCtrlVolume::settings().newWrite) {
    for (const auto& buffer : buffers_) {
      if (!buffer->isInUse()) {
        current_ = buffer;
        return current_;
      }
    }
    KZE_LOG(DRULLogger::LogDebug, kFunction, u">>> no buffer(old writer)");
    return nullptr;
  }
  for (int round = 0;; ++round) {
    // Reset before the scan: a buffer reset during the scan sets the event again.
    usable_->event.resetEvent();
    for (const auto& buffer : buffers_) {
      if (!buffer->isInUse()) {
        current_ = buffer;
        current_->resetThreshold();
        return current_;
      }
    }
    KZE_LOG(DRULLogger::LogDebug, kFunction, u">>> no buffer(new writer) ");
    KZE_LOG(DRULLogger::LogDebug, kFunction, u">>> buffer wait start");
    if (round > 0) KZE_LOG(DRULLogger::LogDebug, kFunction, u"event locked but not empty!!!");
    usable_->event.lock(INFINITE);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u">>> buffer wait end");
  }
}

void WriterRingBuffer::setBufferSize(uint64_t bytes) {
  for (const auto& buffer : buffers_) buffer->resize(bytes);
}

uint32_t WriterRingBuffer::getCacheBlocks(uint64_t* blocks) {
  std::shared_ptr<CorlithFileIO::BufferUserData> buffer;
  if (YmfsCtrlVolume::settings().newWrite) {
    buffer = current_;
  } else {
    buffer = getCurrentBuffer();
    if (!buffer) {
      KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::WriterRingBuffer::getCacheBlocks", u"ring buffer is empty.");
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
  }
  const uint64_t used = buffer ? buffer->getDataSize() : 0;
  if (used > 0) *blocks = (used + kBlockBytes - 1) / kBlockBytes;
  return KZE_RESULT_SUCCESS;
}

}  // namespace BLXKKZE
