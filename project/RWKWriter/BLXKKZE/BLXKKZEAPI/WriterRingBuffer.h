// A fixed ring of write buffers, one of which is current (being filled). A buffer handed to the
// file engine stays in use until the writer thread has written it and resets it; the reset wakes a
// caller waiting for a free buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"

namespace BLXKKZE {

class IfNotifyBufferUsable {
 public:
  virtual ~IfNotifyBufferUsable() = default;
  virtual void notifyBufferUsable() = 0;
};

// The usable event outlives the ring: a writer thread may reset a buffer after its ring is gone.
class RingBufferUserData : public CorlithFileIO::BufferUserData {
 public:
  explicit RingBufferUserData(std::shared_ptr<IfNotifyBufferUsable> ring) : ring_(std::move(ring)) { markScratch(); }
  void reset() override;

 private:
  std::shared_ptr<IfNotifyBufferUsable> ring_;
};

class WriterRingBuffer {
 public:
  explicit WriterRingBuffer(uint32_t count);
  WriterRingBuffer(const WriterRingBuffer&) = delete;
  WriterRingBuffer& operator=(const WriterRingBuffer&) = delete;

  // The current buffer, choosing the first free one when none is current. In the new write mode
  // waits for a free buffer; in the old one gives nothing when every buffer is in use.
  std::shared_ptr<CorlithFileIO::BufferUserData> getCurrentBuffer();
  // The current buffer, nothing when none is current (never chooses one).
  std::shared_ptr<CorlithFileIO::BufferUserData> peekCurrentBuffer() const { return current_; }
  void releaseCurrentBuffer() { current_.reset(); }
  void setBufferSize(uint64_t bytes);
  uint64_t getCurrentBufferSize() const { return current_ ? current_->getDataSize() : 0; }
  uint32_t count() const { return static_cast<uint32_t>(buffers_.size()); }
  uint64_t bufferCapacity() const { return buffers_.empty() ? 0 : buffers_.front()->getCapacity(); }
  // The 2048-byte blocks held in the buffer being filled (`blocks` unchanged when it is empty):
  // the current one in the new write mode, else the one getCurrentBuffer gives (none: 0x8B000002).
  uint32_t getCacheBlocks(uint64_t* blocks);

 private:
  class Usable;
  std::shared_ptr<Usable> usable_;
  std::vector<std::shared_ptr<RingBufferUserData>> buffers_;
  std::shared_ptr<CorlithFileIO::BufferUserData> current_;
};

}  // namespace BLXKKZE
