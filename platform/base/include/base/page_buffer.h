// Memory for large transfers, mapped straight from the system in whole pages: never zero-filled by
// the program, and from 2 MiB on in huge pages where the system gives them (on a paravirtualised guest
// the first touch of each 4 KiB page costs tens of microseconds, far more than copying into it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov {

class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() { Release(); }
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  // Makes room for `size` bytes; the first `keep` bytes stay (the rest is whatever the memory held).
  // False when no memory is left: the buffer is then as it was.
  bool Reserve(size_t size, size_t keep = 0);
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace jov
