// The comparison of a descriptor image with the descriptor read back from the disc.
#include <gtest/gtest.h>

#include "testing/udf_image_writer.h"
#include "volume/volume_descriptors.h"

namespace {

using namespace jov::rwkudfsr::testing::udf;

// A descriptor of the kind with every byte after the tag set from a pattern, tagged.
Bytes Descriptor(uint16_t identifier, uint8_t seed = 1, uint16_t serial = 1) {
  Bytes d(kSector, 0);
  for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * seed);
  FinishTag(d, identifier, 300, serial);
  return d;
}

bool Compare(uint16_t identifier, const Bytes& image, const Bytes& disc, ULONG size = kSector) {
  IRP_CONTEXT context{};
  return YmfsCompareDescriptor(&context, nullptr, identifier, image.data(), disc.data(), size);
}

struct Case {
  const char* name;
  uint16_t identifier;
  size_t changed;  // the byte changed in the disc copy, whose tag is then finished again
  bool equal;
};

TEST(CompareDescriptor, TimeStampsChecksumAndCrcAreIgnoredAndNothingElse) {
  const Case cases[] = {
      {"EFE access time", 266, 80, true},
      {"EFE attribute time", 266, 127, true},
      {"EFE after the times", 266, 128, false},
      {"EFE before the times", 266, 79, false},
      {"PVD recording time", 1, 380, true},
      {"PVD implementation identifier", 1, 388, false},
      {"LVID recording time", 9, 20, true},
      {"LVID integrity type", 9, 28, false},
      {"LVD any byte", 6, 500, false},
      {"TD last byte", 8, 2047, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = Descriptor(c.identifier);
    Bytes disc = image;
    disc[c.changed] ^= 0x5A;
    FinishTag(disc, c.identifier, 300);
    EXPECT_EQ(Compare(c.identifier, image, disc), c.equal);
  }
}

TEST(CompareDescriptor, ADifferentSerialOrBrokenImageOrUnknownKindIsUnequal) {
  const Bytes image = Descriptor(266);
  EXPECT_TRUE(Compare(266, image, image));
  EXPECT_FALSE(Compare(266, image, Descriptor(266, 1, 2)));

  Bytes broken = image;
  broken[1000] ^= 1;  // its CRC no longer matches
  EXPECT_FALSE(Compare(266, broken, broken));

  const Bytes anchor = Descriptor(2);
  EXPECT_FALSE(Compare(2, anchor, anchor));
  EXPECT_FALSE(Compare(3, anchor, anchor));
}

TEST(CompareDescriptor, MissingBuffersAndShortSizesAreUnequal) {
  const Bytes image = Descriptor(266);
  IRP_CONTEXT context{};
  EXPECT_FALSE(YmfsCompareDescriptor(&context, nullptr, 266, nullptr, image.data(), kSector));
  EXPECT_FALSE(YmfsCompareDescriptor(&context, nullptr, 266, image.data(), nullptr, kSector));
  EXPECT_FALSE(Compare(266, image, image, 0));
  EXPECT_FALSE(Compare(266, image, image, 100));  // ends inside the time stamps
}

}  // namespace
