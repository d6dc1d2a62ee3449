#include "structures/udf_crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/driver_log.h"
#include "structures/udf_tag.h"

namespace {

constexpr char kCheckInput[] = "123456789";

TEST(UdfCrcTest, CatalogueCheckValues) {
  EXPECT_EQ(UdfTagCrc(kCheckInput, 9), 0x31C3);  // CRC-16/XMODEM
  const UCHAR ostaExample[] = {0x70, 0x6A, 0x77};
  EXPECT_EQ(UdfTagCrc(ostaExample, 3), 0x3299);
  EXPECT_EQ(Crc32(kCheckInput, 9), 0xCBF43926u);  // CRC-32/ISO-HDLC
  EXPECT_EQ(TagChecksum(kCheckInput, 9),
            static_cast<UCHAR>(0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39));
}

TEST(UdfCrcTest, EmptyAndNegativeCounts) {
  EXPECT_EQ(UdfTagCrc(kCheckInput, 0), 0);
  EXPECT_EQ(UdfTagCrc(kCheckInput, -5), 0);
  EXPECT_EQ(UdfUnicodeCrc(u"A", 0), 0);
  EXPECT_EQ(Crc32(kCheckInput, 0), 0u);
  EXPECT_EQ(UdfUnicodeCrc32(u"A", 0), 0u);
  EXPECT_EQ(TagChecksum(kCheckInput, 0), 0);
}

TEST(UdfCrcTest, UnicodeCrcsTakeEachCharacterHighByteFirst) {
  const WCHAR text[] = u"A\u00e9\u4e2d\U0001F600";
  std::vector<UCHAR> bytes;
  for (WCHAR c : std::u16string_view(text)) {
    bytes.push_back(static_cast<UCHAR>(c >> 8));
    bytes.push_back(static_cast<UCHAR>(c));
  }
  const LONG count = 5;
  EXPECT_EQ(UdfUnicodeCrc(text, count), UdfTagCrc(bytes.data(), static_cast<LONG>(bytes.size())));
  EXPECT_EQ(UdfUnicodeCrc32(text, count), Crc32(bytes.data(), bytes.size()));
  const UCHAR a[] = {0x00, 0x41};
  EXPECT_EQ(UdfUnicodeCrc(u"A", 1), UdfTagCrc(a, 2));
}

// A descriptor of 16 + bodyLength bytes with a finished tag.
std::vector<UCHAR> Descriptor(ULONG bodyLength, ULONG location = 100) {
  std::vector<UCHAR> d(16 + bodyLength);
  for (ULONG i = 16; i < d.size(); ++i) d[i] = static_cast<UCHAR>(i * 7 + 3);
  UdfFinishDescriptorTag(d.data(), static_cast<ULONG>(d.size()), 257, 42, location);
  return d;
}

UdfDescriptorTag TagOf(const std::vector<UCHAR>& d) {
  UdfDescriptorTag tag;
  std::memcpy(&tag, d.data(), sizeof(tag));
  return tag;
}

TEST(UdfCrcTest, FinishedTagHoldsItsFieldsAndPasses) {
  auto d = Descriptor(40, 1234);
  UdfDescriptorTag tag = TagOf(d);
  EXPECT_EQ(tag.TagIdentifier, 257);
  EXPECT_EQ(tag.DescriptorVersion, 3);
  EXPECT_EQ(tag.TagSerialNumber, 42);
  EXPECT_EQ(tag.TagLocation, 1234u);
  EXPECT_EQ(tag.CRCLength, 40);
  EXPECT_EQ(tag.DescriptorCRC, UdfTagCrc(d.data() + 16, 40));
  // The checksum is the byte sum of the tag without its own byte.
  UCHAR sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<UCHAR>(sum + (i == 4 ? 0 : d[i]));
  EXPECT_EQ(tag.Checksum, sum);
  EXPECT_EQ(UdfCheckDescriptorTag(d.data(), static_cast<ULONG>(d.size())), UdfTagState::Intact);
}

TEST(UdfCrcTest, TagCheck) {
  struct Case {
    const char* what;
    ULONG bodyLength;
    void (*damage)(std::vector<UCHAR>&);
    ULONG bufferLength;  // 0: the whole descriptor
    UdfTagState expected;
  };
  const Case cases[] = {
      {"intact", 100, [](std::vector<UCHAR>&) {}, 0, UdfTagState::Intact},
      {"CRCLength 0", 0, [](std::vector<UCHAR>&) {}, 0, UdfTagState::Intact},
      {"all-zero sector", 2032, [](std::vector<UCHAR>& d) { std::fill(d.begin(), d.end(), 0); }, 0,
       UdfTagState::Intact},
      {"CRCLength 2048 covers bytes 16..2063", 2048, [](std::vector<UCHAR>&) {}, 0, UdfTagState::Intact},
      {"byte 2063 changed", 2048, [](std::vector<UCHAR>& d) { d[2063] ^= 1; }, 0, UdfTagState::BadCRC},
      {"bytes after the covered ones do not count", 100, [](std::vector<UCHAR>& d) { d.push_back(0xEE); }, 0,
       UdfTagState::Intact},
      {"CRCLength 2049", 2049, [](std::vector<UCHAR>&) {}, 0, UdfTagState::BadCRCLength},
      {"body changed", 100, [](std::vector<UCHAR>& d) { d[50] ^= 0x80; }, 0, UdfTagState::BadCRC},
      {"descriptor CRC changed", 100, [](std::vector<UCHAR>& d) { d[8] ^= 1; }, 0, UdfTagState::BadCRC},
      {"checksum byte wrong, CRC right", 100, [](std::vector<UCHAR>& d) { d[4] ^= 1; }, 0, UdfTagState::BadChecksum},
      {"reserved byte changed", 100, [](std::vector<UCHAR>& d) { d[5] = 1; }, 0, UdfTagState::BadChecksum},
      {"recorded at another location", 100, [](std::vector<UCHAR>& d) { d[12] ^= 1; }, 0, UdfTagState::BadChecksum},
      {"tag identifier changed", 100, [](std::vector<UCHAR>& d) { d[0] = 5; }, 0, UdfTagState::BadChecksum},
      // The medium is not trusted: a CRCLength beyond the caller's buffer is never followed.
      {"2048-byte sector claiming CRCLength 2048", 2048, [](std::vector<UCHAR>&) {}, 2048, UdfTagState::BadCRCLength},
      {"descriptor one byte short", 100, [](std::vector<UCHAR>&) {}, 115, UdfTagState::BadCRCLength},
      {"buffer shorter than a tag", 0, [](std::vector<UCHAR>&) {}, 15, UdfTagState::BadCRCLength},
      {"buffer of exactly the descriptor", 100, [](std::vector<UCHAR>&) {}, 116, UdfTagState::Intact},
  };
  for (const Case& c : cases) {
    auto d = Descriptor(c.bodyLength);
    c.damage(d);
    // A buffer of exactly bufferLength bytes, so that the sanitizer sees any read past it.
    std::vector<UCHAR> buffer(d.begin(), d.begin() + (c.bufferLength ? c.bufferLength : d.size()));
    const ULONG length = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(UdfCheckDescriptorTag(buffer.data(), length), c.expected) << c.what;
    EXPECT_EQ(YmfsCheckDescriptorCRCAndChecksum(nullptr, buffer.data(), length), c.expected == UdfTagState::Intact)
        << c.what;
  }
}

using UdfTagLogTest = DriverLogTest;

TEST_F(UdfTagLogTest, OnlyAnIllegalCRCLengthIsLogged) {
  StartLog(4);
  auto oversized = Descriptor(2049);
  EXPECT_FALSE(YmfsCheckDescriptorCRCAndChecksum(nullptr, oversized.data(), static_cast<ULONG>(oversized.size())));
  auto damaged = Descriptor(100);
  damaged[40] ^= 1;
  EXPECT_FALSE(YmfsCheckDescriptorCRCAndChecksum(nullptr, damaged.data(), static_cast<ULONG>(damaged.size())));
  damaged[4] ^= 1;
  EXPECT_FALSE(YmfsCheckDescriptorCRCAndChecksum(nullptr, damaged.data(), static_cast<ULONG>(damaged.size())));
  EXPECT_EQ(
      StopLog(),
      (std::vector<DriverLogLine>{{'E', "YmfsCheckDescriptorCRCAndChecksum", "illegal tag.CRCLength size=0X801. "}}));
}

}  // namespace
