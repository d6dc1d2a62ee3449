// A buffer of memory two processes share over a Unix socket connection, so that bulk bytes cross once
// through memory instead of through the socket: the client creates a memfd, seals it against
// shrinking and growing and passes it once (SCM_RIGHTS); the serving side adopts it only when the seals
// hold (a shrink would take pages from under its copies) and reads or writes only inside it. Each side
// keeps its own mapping: a client unmapping or closing its side changes nothing for the other.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jov {

// A part of a shared buffer.
struct SharedSpan {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(SharedSpan) == 16);

// The largest shared buffer the serving side maps.
constexpr size_t kMaxSharedBuffer = 16u << 20;

// A shared buffer, mapped in this process.
class SharedBuffer {
 public:
  SharedBuffer(uint8_t* base, size_t size) : base_(base), size_(size) {}
  ~SharedBuffer() { munmap(base_, size_); }
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  // A fresh buffer of `size` bytes sealed as the serving side asks, and its descriptor in *fd (to pass,
  // then close); null when the system gives none. `name` shows in /proc for whom it is.
  static std::unique_ptr<SharedBuffer> Create(size_t size, int* fd, const char* name = "jov-shared") {
    *fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (*fd >= 0 && ftruncate(*fd, static_cast<off_t>(size)) == 0 &&
        fcntl(*fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
      if (auto buffer = Map(*fd, size)) return buffer;
    }
    if (*fd >= 0) close(*fd);
    *fd = -1;
    return nullptr;
  }

  // A client's buffer as the serving side holds it: null when it is no memfd sealed against shrinking,
  // is empty or larger than kMaxSharedBuffer, or cannot be mapped for writing.
  static std::unique_ptr<SharedBuffer> Adopt(int fd) {
    struct stat info{};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &info) != 0 || info.st_size <= 0 ||
        static_cast<size_t>(info.st_size) > kMaxSharedBuffer) {
      return nullptr;
    }
    return Map(fd, static_cast<size_t>(info.st_size));
  }

  // The bytes of `length` bytes at `offset` inside the buffer; null for a part past its end.
  uint8_t* At(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset ? base_ + offset : nullptr;
  }
  uint8_t* At(const SharedSpan& span) const { return At(span.offset, span.length); }
  uint8_t* data() const { return base_; }
  size_t size() const { return size_; }

 private:
  static std::unique_ptr<SharedBuffer> Map(int fd, size_t size) {
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    return std::make_unique<SharedBuffer>(static_cast<uint8_t*>(base), size);
  }

  uint8_t* const base_;
  const size_t size_;
};

}  // namespace jov
