#include "BLXKKZE/CorlithFileIO/BinaryBuffer/AdjestBinaryBuffer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "BLXKKZE/Common/WriterLog.h"
#include "win32/runtime.h"

namespace CorlithFileIO {
namespace {

// Blocks given back wait for the next buffer of the same size instead of going back to the system.
// Every file takes and gives back the same few blocks (its write ring, its work buffer, one area
// buffer per disc write), and giving one back unmaps it: a TLB shootdown on every processor the
// writer's threads ran on, which cost a small file more than its whole write. The store is bounded
// by its bytes (a file's worth of write buffers); what does not fit is freed. The count of blocks only
// caps the list: a file gives back many small blocks beside its large ones, and a bound of 16 blocks
// let the small ones push the large ones out, so that each file (a spooled file's hand-over most of
// all) took a fresh 32 MiB block that the system had to clear page by page.
constexpr size_t kKeptBlocks = 64;
constexpr uint64_t kKeptBytes = uint64_t{192} << 20;

struct KeptBlocks {
  struct Block {
    uint8_t* block;
    uint64_t size;
    bool zeroed;  // never used since it was allocated
  };
  std::mutex lock;
  std::vector<Block> blocks;
  uint64_t bytes = 0;
};

// Never destroyed: buffers may be released by other static objects' destructors at exit.
KeptBlocks& Kept() {
  static auto* kept = new KeptBlocks;
  return *kept;
}

// A kept block of `size`, or null; `zeroed` tells whether it is still as it was allocated.
uint8_t* TakeKept(uint64_t size, bool* zeroed) {
  KeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  for (size_t i = kept.blocks.size(); i-- > 0;) {
    if (kept.blocks[i].size != size) continue;
    uint8_t* block = kept.blocks[i].block;
    *zeroed = kept.blocks[i].zeroed;
    kept.blocks.erase(kept.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    kept.bytes -= size;
    return block;
  }
  return nullptr;
}

bool Keep(uint8_t* block, uint64_t size, bool zeroed) {
  KeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  if (kept.blocks.size() >= kKeptBlocks || kept.bytes + size > kKeptBytes) return false;
  kept.blocks.push_back({block, size, zeroed});
  kept.bytes += size;
  return true;
}

uint8_t* Allocate(uint64_t size) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

}  // namespace

AdjestBinaryBuffer::~AdjestBinaryBuffer() { release(); }

void AdjestBinaryBuffer::setSize(uint64_t size) {
  if (size <= capacity_) return;
  release();
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::setSize", u"alloc %llu 0x%08llX", size, size);
  bool zeroed = false;
  uint8_t* block = TakeKept(size, &zeroed);
  if (block) {
    if (!scratch_ && !zeroed) std::memset(block, 0, static_cast<size_t>(size));
  } else {
    block = Allocate(size);
  }
  if (!block) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::setSize",
            u"::VirtualAlloc error GetLastError=0x%08X size=%llu(0x%08llX)", GetLastError(), size, size);
    throw std::bad_alloc();
  }
  block_ = block;
  capacity_ = size;
}

void AdjestBinaryBuffer::Prepare(uint64_t size, uint32_t count) {
  if (size == 0) return;
  {
    KeptBlocks& kept = Kept();
    std::lock_guard guard(kept.lock);
    for (const KeptBlocks::Block& b : kept.blocks) {
      if (b.size == size && count > 0) --count;
    }
  }
  for (; count > 0; --count) {
    uint8_t* block = Allocate(size);
    if (!block) return;
    if (!Keep(block, size, true)) {
      VirtualFree(block, 0, MEM_RELEASE);
      return;
    }
  }
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::Prepare", u"blocks of %llu 0x%08llX set aside", size, size);
}

void AdjestBinaryBuffer::release() {
  if (!block_) return;
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::release", u"release %llu 0x%08llX", capacity_, capacity_);
  if (!Keep(block_, capacity_, false) && !VirtualFree(block_, 0, MEM_RELEASE)) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::release", u"::VirtualFree error GetLastError=0x%08X",
            GetLastError());
  }
  block_ = nullptr;
  capacity_ = 0;
}

}  // namespace CorlithFileIO
