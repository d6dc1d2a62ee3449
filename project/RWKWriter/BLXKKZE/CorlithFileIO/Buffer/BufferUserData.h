// A write buffer: a growing block with its fill state, the flush threshold at which it counts as
// full, and the flags the caller's thread and the writer thread exchange through it.
#pragma once

#include <cstdint>

#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/CorlithFileIO/BinaryBuffer/AdjestBinaryBuffer.h"

namespace CorlithFileIO {

template <typename Block>
class BufferBase {
 public:
  virtual ~BufferBase() = default;
  virtual bool isInUse() = 0;
  virtual void resize(uint64_t size) {
    block_.setSize(size);
    reset();
  }
  virtual void reset() = 0;

 protected:
  Block block_;
};

class BufferUserData : public BufferBase<AdjestBinaryBuffer> {
 public:
  BufferUserData();
  // A buffer holding a copy of `length` bytes of `data`.
  BufferUserData(const uint8_t* data, uint32_t length);

  bool isInUse() override;
  void setInUse(bool inUse);
  void reset() override;

  // Copies as much as fits below the flush threshold; `copied` gets the count.
  void append(const uint8_t* data, uint32_t length, uint32_t* copied);
  void addZero(uint32_t length, uint32_t* added);
  bool isFull() const { return used_ == threshold_; }
  uint32_t getFreeSize() const { return used_ < threshold_ ? threshold_ - used_ : 0; }
  void setUsedSize(uint32_t used);
  // Makes the first flush of a reopened file end on a parity-group boundary.
  void setupAsInitialIncompleteBuffer(uint64_t fileSize, uint64_t groupBytes);
  void resetThreshold();

  // The buffer's user reads only what it wrote: its blocks may come unzeroed (AdjestBinaryBuffer).
  void markScratch() { block_.markScratch(); }

  uint8_t* getData() const { return block_.get(); }
  uint64_t getCapacity() const { return block_.getSize(); }
  uint32_t getDataSize() const { return used_; }
  uint32_t getThreshold() const { return threshold_; }

  uint32_t headCount = 0;     // bytes at the start already on the disc
  bool isWhenClose = false;   // the last buffer of the file

  bool isDirty() const { return dirty_; }
  // The bytes held are on the disc already (read back at a reopen).
  void markClean() { dirty_ = false; }

 private:
  template <typename Fill>
  void fill(uint32_t length, uint32_t* done, Fill fillBytes);
  uint32_t capacityThreshold() const;

  uint32_t used_ = 0;
  bool inUse_ = false;
  Util::CriticalSection lock_;
  bool dirty_ = false;
  uint32_t threshold_ = 0;
};

}  // namespace CorlithFileIO
