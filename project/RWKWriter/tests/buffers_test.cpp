#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace {

using CorlithFileIO::AdjestBinaryBuffer;
using CorlithFileIO::BufferUserData;

TEST(WriteBuffers, BlockIsPageAlignedZeroFilledAndOnlyGrows) {
  AdjestBinaryBuffer block;
  EXPECT_EQ(block.get(), nullptr);
  block.setSize(10000);
  ASSERT_NE(block.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 4096, 0u);
  EXPECT_EQ(block.get()[9999], 0);
  block.get()[0] = 0x5A;
  uint8_t* first = block.get();
  block.setSize(100);
  EXPECT_EQ(block.get(), first);
  EXPECT_EQ(block.getSize(), 10000u);
  EXPECT_EQ(block.get()[0], 0x5A);
  block.setSize(20000);
  EXPECT_EQ(block.getSize(), 20000u);
  EXPECT_EQ(block.get()[0], 0) << "a grown block is a new, zeroed one";
}

// A block given back serves the next buffer of its size: zeroed like a new one, or as it was left
// for a scratch buffer (the write ring), whose user reads only what it wrote.
TEST(WriteBuffers, AGivenBackBlockServesTheNextBufferOfItsSize) {
  constexpr uint64_t kSize = 3 * 4096 + 100;  // a size no other buffer here has
  uint8_t* first = nullptr;
  {
    AdjestBinaryBuffer block;
    block.setSize(kSize);
    first = block.get();
    std::memset(first, 0x5A, kSize);
  }
  {
    AdjestBinaryBuffer block;
    block.setSize(kSize);
    ASSERT_EQ(block.get(), first);
    EXPECT_EQ(std::count(block.get(), block.get() + kSize, 0), static_cast<std::ptrdiff_t>(kSize));
    std::memset(block.get(), 0x5A, kSize);
  }
  AdjestBinaryBuffer scratch;
  scratch.markScratch();
  scratch.setSize(kSize);
  ASSERT_EQ(scratch.get(), first);
  EXPECT_EQ(scratch.get()[kSize - 1], 0x5A) << "not zeroed again";
}

// Blocks set aside for a size serve the next buffers of that size zero filled, beside a block given
// back dirty, which is zeroed again for its next user.
TEST(WriteBuffers, PreparedBlocksServeTheNextBuffersOfTheirSize) {
  constexpr uint64_t kSize = 5 * 4096 + 300;  // a size no other buffer here has
  AdjestBinaryBuffer::Prepare(kSize, 2);
  AdjestBinaryBuffer::Prepare(kSize, 2);
  uint8_t* used = nullptr;
  {
    AdjestBinaryBuffer block;
    block.setSize(kSize);
    used = block.get();
    std::memset(used, 0x5A, kSize);
  }
  AdjestBinaryBuffer blocks[3];
  bool reused = false;
  for (AdjestBinaryBuffer& block : blocks) {
    block.setSize(kSize);
    ASSERT_NE(block.get(), nullptr);
    reused = reused || block.get() == used;
    EXPECT_EQ(std::count(block.get(), block.get() + kSize, 0), static_cast<std::ptrdiff_t>(kSize));
  }
  EXPECT_TRUE(reused) << "the block given back serves one of the next buffers";
  EXPECT_NE(blocks[0].get(), blocks[1].get());
  EXPECT_NE(blocks[1].get(), blocks[2].get());
  EXPECT_NE(blocks[0].get(), blocks[2].get());
}

// Blocks of one size given back leave room for those of another: a file gives back many small blocks
// beside its few large ones, and the next file's large buffers are the large blocks given back, not
// fresh ones the system must clear page by page.
TEST(WriteBuffers, ManySmallBlocksGivenBackLeaveRoomForTheLargeOnes) {
  constexpr uint64_t kSmall = 2 * 4096 + 700, kLarge = 256 * 4096 + 900;  // sizes no other buffer here has
  {
    std::vector<AdjestBinaryBuffer> large(6), small(24);  // the small ones are given back first
    for (AdjestBinaryBuffer& block : small) block.setSize(kSmall);
    for (AdjestBinaryBuffer& block : large) {
      block.setSize(kLarge);
      std::memset(block.get(), 0x5A, kLarge);
    }
  }
  // A scratch buffer keeps what a block given back held; a fresh block is all zeros.
  std::vector<AdjestBinaryBuffer> next(6);
  for (AdjestBinaryBuffer& block : next) {
    block.markScratch();
    block.setSize(kLarge);
    EXPECT_EQ(block.get()[kLarge - 1], 0x5A) << "a large block given back serves the next large buffer";
  }
}

TEST(WriteBuffers, FailedGrowthLeavesAnEmptyBuffer) {
  BufferUserData buffer;
  buffer.resize(4096);
  EXPECT_THROW(buffer.resize(uint64_t{1} << 60), std::bad_alloc);
  EXPECT_EQ(buffer.getData(), nullptr);
  EXPECT_EQ(buffer.getCapacity(), 0u);
  buffer.reset();
  uint32_t copied = 1;
  const uint8_t byte = 1;
  buffer.append(&byte, 1, &copied);
  EXPECT_EQ(copied, 0u) << "nothing is written over the freed block";
  buffer.resize(4096);
  EXPECT_EQ(buffer.getThreshold(), 4096u);
}

TEST(WriteBuffers, AppendStopsAtTheThresholdAndResizeDownResets) {
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint32_t copied = 0;
  BufferUserData buffer;
  buffer.resize(64);
  buffer.append(data, 10, &copied);
  buffer.resize(8);  // smaller: keeps the 64-byte block, resets the fill state
  EXPECT_EQ(buffer.getThreshold(), 64u);
  EXPECT_EQ(buffer.getDataSize(), 0u);
  EXPECT_EQ(buffer.getCapacity(), 64u);

  // Threshold 8, 5 used: 3 of 10 bytes are taken.
  BufferUserData small;
  small.resize(8);
  small.addZero(5, &copied);
  EXPECT_EQ(copied, 5u);
  small.append(data, 10, &copied);
  EXPECT_EQ(copied, 3u);
  EXPECT_TRUE(small.isFull());
  EXPECT_EQ(small.getFreeSize(), 0u);
  EXPECT_EQ(small.getData()[4], 0);
  EXPECT_EQ(small.getData()[7], 3);
  EXPECT_TRUE(small.isDirty());
  small.append(data, 10, &copied);
  EXPECT_EQ(copied, 0u);
  small.setInUse(true);
  EXPECT_TRUE(small.isInUse());
  small.reset();
  EXPECT_FALSE(small.isInUse());
  EXPECT_FALSE(small.isDirty());
  EXPECT_EQ(small.getFreeSize(), 8u);

  BufferUserData copy(data, 10);
  EXPECT_EQ(copy.getDataSize(), 10u);
  EXPECT_EQ(copy.getData()[9], 10);
}

TEST(WriteBuffers, InitialIncompleteBufferEndsOnAGroupBoundary) {
  USBManager::setupRubForMedium(0x11);
  const uint64_t group = 0x8000000;
  const struct {
    uint64_t fileSize;
    uint32_t threshold;
  } cases[] = {
      {0, 0x2000000},
      {group, 0x2000000},                  // a whole group: no change
      {3 * group, 0x2000000},
      {0x1080000, 0xF80000},               // 0x2000000 - 0x1080000
      {0x1080000 + 0x1234, 0xF80000},      // the incomplete RUB does not count
      {group + 0x3010000, 0x2000000 - 0x1010000},
  };
  BufferUserData buffer;
  buffer.resize(0x2000000);
  for (const auto& c : cases) {
    buffer.setupAsInitialIncompleteBuffer(c.fileSize, group);
    EXPECT_EQ(buffer.getThreshold(), c.threshold) << std::hex << c.fileSize;
  }
  buffer.resetThreshold();
  EXPECT_EQ(buffer.getThreshold(), 0x2000000u);
}

}  // namespace
