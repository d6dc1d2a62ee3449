// The checked byte array.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "DataArray.h"
#include "YQEUtilityLib.h"

namespace YqeUtilityLib {
namespace {

uint32_t codeOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const YQEUtilityLibException& e) {
    return e.result;
  }
  return 0;
}

TEST(DataArray, RangesOutsideTheArrayThrowTheMisuseCode) {
  DataArray a(10);
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(a.getArray(0, 10)[9], 0);
  EXPECT_NE(a.getArray(10, 0), nullptr);
  struct Range {
    size_t offset, size;
  };
  for (const Range r : {Range{0, 11}, Range{10, 1}, Range{11, 0}, Range{SIZE_MAX, 2}, Range{2, SIZE_MAX}}) {
    EXPECT_EQ(codeOf([&] { a.getArray(r.offset, r.size); }), 0x00FF0003u) << r.offset << "+" << r.size;
  }
  DataArray b(4);
  EXPECT_EQ(codeOf([&] { a.copyTo(b, 2, 0, 3); }), 0x00FF0003u) << "the destination range";
  EXPECT_EQ(codeOf([&] { a.copyTo(b, 0, 8, 3); }), 0x00FF0003u) << "the source range";
}

TEST(DataArray, CopiesResizesAndRefusesHugeSizes) {
  DataArray a(8);
  for (int i = 0; i < 8; ++i) a.getArray(i, 1)[0] = static_cast<uint8_t>(i + 1);
  DataArray b(6);
  a.copyTo(b, 1, 3, 4);
  const uint8_t expected[] = {0, 4, 5, 6, 7, 0};
  EXPECT_EQ(std::memcmp(b.getArray(0, 6), expected, 6), 0);
  b.resize(8);
  EXPECT_EQ(b.getArray(6, 2)[1], 0) << "grown with zeros";
  // Grown again within the storage it kept: still zeros, not the bytes it held before.
  std::memset(b.getArray(0, 8), 0xEE, 8);
  b.resize(2);
  b.resize(8);
  const uint8_t regrown[] = {0xEE, 0xEE, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.getArray(0, 8), regrown, 8), 0);
  b.resizeForOverwrite(12);
  EXPECT_EQ(std::memcmp(b.getArray(0, 8), regrown, 8), 0) << "the bytes it held stay";
  b.zero();
  EXPECT_EQ(b.getArray(1, 1)[0], 0);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_THROW(DataArray(size_t{0x80000000}), std::length_error);
  EXPECT_THROW(b.resize(size_t{0x80000000}), std::length_error);
}

}  // namespace
}  // namespace YqeUtilityLib
