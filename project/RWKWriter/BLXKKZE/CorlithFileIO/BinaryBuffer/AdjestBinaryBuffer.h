// A block of memory from the virtual-memory allocator (page aligned, zero filled) that only grows.
#pragma once

#include <cstdint>

namespace CorlithFileIO {

class AdjestBinaryBuffer {
 public:
  AdjestBinaryBuffer() = default;
  virtual ~AdjestBinaryBuffer();
  AdjestBinaryBuffer(const AdjestBinaryBuffer&) = delete;
  AdjestBinaryBuffer& operator=(const AdjestBinaryBuffer&) = delete;

  virtual uint8_t* get() const { return block_; }
  virtual uint64_t getSize() const { return capacity_; }
  // A size not larger than the capacity keeps the block and its contents. A larger one replaces the
  // block by a new, zeroed one; when that allocation fails the buffer is left empty (no block,
  // capacity 0) and std::bad_alloc is thrown.
  virtual void setSize(uint64_t size);
  // For a buffer whose user reads only the bytes it wrote itself (the write ring, the read work
  // buffer): its next blocks may come unzeroed, with what an earlier user of the block left in it.
  void markScratch() { scratch_ = true; }

  // Sets `count` blocks of `size` aside for the next buffers of that size (fewer when blocks of it
  // are kept already or the store is full). Their pages are faulted in in the background from now,
  // so a session's first file does not wait for fresh pages while its buffers fill.
  static void Prepare(uint64_t size, uint32_t count);

 private:
  void release();

  uint8_t* block_ = nullptr;
  uint64_t capacity_ = 0;
  bool scratch_ = false;
};

}  // namespace CorlithFileIO
