#include "base/page_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

// Growing keeps the bytes asked for, from a small buffer to a huge-page one; the large one lies on a
// 2 MiB boundary; a move hands the memory over.
TEST(PageBuffer, GrowsKeepingItsBytes) {
  jov::PageBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  ASSERT_TRUE(buffer.Reserve(100));
  EXPECT_GE(buffer.capacity(), 100u);
  for (size_t i = 0; i < 100; ++i) buffer.data()[i] = static_cast<uint8_t>(i);
  uint8_t* before = buffer.data();
  ASSERT_TRUE(buffer.Reserve(50, 50));  // room enough: nothing moves
  EXPECT_EQ(buffer.data(), before);
  ASSERT_TRUE(buffer.Reserve((3u << 20) + 1, 100));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % (2u << 20), 0u);
  EXPECT_GE(buffer.capacity(), (3u << 20) + 1);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i));
  buffer.data()[(3u << 20)] = 9;
  jov::PageBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(moved.data()[(3u << 20)], 9);
  moved.Release();
  EXPECT_EQ(moved.capacity(), 0u);
}

}  // namespace
