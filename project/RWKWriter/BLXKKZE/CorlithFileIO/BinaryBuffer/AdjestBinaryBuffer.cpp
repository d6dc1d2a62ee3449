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
// (a file's worth of write buffers); what does not fit is freed.
constexpr size_t kKeptBlocks = 16;
constexpr uint64_t kKeptBytes = uint64_t{192} << 20;

struct KeptBlocks {
  struct Block {
    uint8_t* block;
    uint64_t size;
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

uint8_t* TakeKept(uint64_t size) {
  KeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  for (size_t i = kept.blocks.size(); i-- > 0;) {
    if (kept.blocks[i].size != size) continue;
    uint8_t* block = kept.blocks[i].block;
    kept.blocks.erase(kept.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    kept.bytes -= size;
    return block;
  }
  return nullptr;
}

bool Keep(uint8_t* block, uint64_t size) {
  KeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  if (kept.blocks.size() >= kKeptBlocks || kept.bytes + size > kKeptBytes) return false;
  kept.blocks.push_back({block, size});
  kept.bytes += size;
  return true;
}

}  // namespace

AdjestBinaryBuffer::~AdjestBinaryBuffer() { release(); }

void AdjestBinaryBuffer::setSize(uint64_t size) {
  if (size <= capacity_) return;
  release();
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::setSize", u"alloc %llu 0x%08llX", size, size);
  uint8_t* block = TakeKept(size);
  if (block) {
    if (!scratch_) std::memset(block, 0, static_cast<size_t>(size));
  } else {
    block = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  if (!block) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::setSize",
            u"::VirtualAlloc error GetLastError=0x%08X size=%llu(0x%08llX)", GetLastError(), size, size);
    throw std::bad_alloc();
  }
  block_ = block;
  capacity_ = size;
}

void AdjestBinaryBuffer::release() {
  if (!block_) return;
  KZE_LOG(DRULLogger::LogInfo, u"AdjestBinaryBuffer::release", u"release %llu 0x%08llX", capacity_, capacity_);
  if (!Keep(block_, capacity_) && !VirtualFree(block_, 0, MEM_RELEASE)) {
    KZE_LOG(DRULLogger::LogWarning, u"AdjestBinaryBuffer::release", u"::VirtualFree error GetLastError=0x%08X",
            GetLastError());
  }
  block_ = nullptr;
  capacity_ = 0;
}

}  // namespace CorlithFileIO
