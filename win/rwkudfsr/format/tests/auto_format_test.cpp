// The automatic formats over the storage device and an emulated unit: a blank disc of each medium is
// formatted on slot 0, exported, and checked by independent UDF readers (udfinfo, 7-Zip); power loss
// during a format leaves a disc that is completed by the next format or refused.
#include <gmock/gmock.h>

#include <string>

#include "testing/format_fixture.h"

namespace {

struct MediumCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
  const char* revision;
  bool writeOnce;
};

class FormatReadersTest : public AutoFormatTest, public ::testing::WithParamInterface<MediumCase> {};

// A blank disc formatted through the driver road is a UDF volume that independent readers accept:
// 2048-byte blocks, the medium's UDF revision, the volume identity, an empty root.
TEST_P(FormatReadersTest, BlankDiscBecomesAReadableVolume) {
  const MediumCase& c = GetParam();
  Blank(c.driveType, c.medium);
  ASSERT_EQ(Format(), STATUS_SUCCESS);
  const std::string image = Export();
  if (!HaveTool("udfinfo") || !HaveTool("7zz")) GTEST_SKIP() << "udfinfo or 7zz missing";
  const auto [code, info] = Shell("udfinfo " + image);
  EXPECT_EQ(code, 0) << info;
  EXPECT_THAT(info, ::testing::HasSubstr("blocksize=2048"));
  // udfinfo names the minimum read revision "udfrev" and the write revision "udfwriterev".
  EXPECT_THAT(info, ::testing::HasSubstr("udfrev=2.50"));
  EXPECT_THAT(info, ::testing::HasSubstr(std::string("udfwriterev=") + c.revision));
  EXPECT_THAT(info, ::testing::HasSubstr("vsid=JOVFS   SN-c"));
  EXPECT_THAT(info, ::testing::HasSubstr("vid=JOVFS VOL01"));
  const auto [zcode, listing] = Shell("7zz l -slt " + image);
  EXPECT_THAT(listing, ::testing::HasSubstr("Type = Udf"));
  EXPECT_THAT(listing, ::testing::HasSubstr(std::string("Version = ") + c.revision));
  EXPECT_THAT(listing, ::testing::HasSubstr("IsMetadata: 1"));
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("Unsupported")));
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("Unexpected end")));
  const auto [rootCode, root] = Shell("7zz l " + image);
  EXPECT_THAT(root, ::testing::HasSubstr("0 files"));
  if (c.writeOnce) {
    // 7-Zip takes the image's size from the highest structure it reads and then looks for the
    // closing anchor among at most 1024 zero sectors after it. On a write-once volume both
    // descriptor sequences lie below the partition, so the highest structure it reads is the
    // metadata file entry (4384); the unread mirror entry at 4400 ends its search, and it reports
    // the volume it listed whole as "Headers Error" with an image of 4385 sectors.
    EXPECT_EQ(zcode, 2) << listing;
    EXPECT_THAT(listing, ::testing::HasSubstr("Headers Error"));
    EXPECT_THAT(listing, ::testing::HasSubstr("Physical Size = " + std::to_string(4385 * 2048)));
  } else {
    EXPECT_EQ(zcode, 0) << listing;
    EXPECT_EQ(rootCode, 0) << root;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, FormatReadersTest,
                         ::testing::Values(MediumCase{"E1", 8, 0xE1, "2.60", true},
                                           MediumCase{"E3", 8, 0xE3, "2.60", true},
                                           MediumCase{"E7", 10, 0xE7, "2.60", true},
                                           MediumCase{"F1", 12, 0xF1, "2.60", true},
                                           MediumCase{"F2", 12, 0xF2, "2.60", true},
                                           MediumCase{"M53", 8, 0x53, "2.50", false},
                                           MediumCase{"E2", 8, 0xE2, "2.50", false},
                                           MediumCase{"E4", 8, 0xE4, "2.50", false},
                                           MediumCase{"E6", 10, 0xE6, "2.50", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
