#include "base/page_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace jov {

namespace {
constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept { *this = std::move(other); }

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_, other.mapped_);
  }
  return *this;
}

bool PageBuffer::Reserve(size_t size, size_t keep) {
  if (size <= capacity_) return true;
  // Huge pages need a mapping aligned to their size: a larger one is mapped and its start used.
  const bool huge = size >= kHugePage;
  const size_t capacity = huge ? (size + kHugePage - 1) & ~(kHugePage - 1) : (size + kPage - 1) & ~(kPage - 1);
  const size_t mapped = huge ? capacity + kHugePage : capacity;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  auto* data = static_cast<uint8_t*>(mapping);
  if (huge) {
    data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1));
    madvise(data, capacity, MADV_HUGEPAGE);
  }
  if (const size_t kept = std::min(keep, capacity_)) std::memcpy(data, data_, kept);
  Release();
  data_ = data;
  capacity_ = capacity;
  mapping_ = mapping;
  mapped_ = mapped;
  return true;
}

void PageBuffer::Release() {
  if (mapping_) munmap(mapping_, mapped_);
  data_ = nullptr;
  capacity_ = 0;
  mapping_ = nullptr;
  mapped_ = 0;
}

}  // namespace jov
