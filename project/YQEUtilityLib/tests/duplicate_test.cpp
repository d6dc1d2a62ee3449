// Media duplication's checks off the cartridge: the room a cartridge destination needs (file limits,
// 64 KiB blocks, the metadata reserve per disc to come in 64 bits), volume roots and identities, the
// read-only check on a local folder, and the operations that need a prepared duplication.
#include <gtest/gtest.h>

#include <filesystem>

#include "Duplicate.h"
#include "YQEUtilityLib.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"

namespace YqeUtilityLib {
namespace {

using Room = Duplicate::CartridgeRoom;

Room room(uint8_t medium, uint8_t volumeType, uint32_t sourceFiles, uint64_t freeBytes) {
  Room r;
  r.mediumType = medium;
  r.volumeType = volumeType;
  r.destinationDirs = 1;
  r.sourceFiles = sourceFiles;
  r.totalBytes = r.freeBytes = freeBytes;
  r.totalDiscs = 1;
  return r;
}

TEST(DuplicateCartridgeRoom, LimitsSpaceAndTheReservePerDisc) {
  constexpr uint64_t kGiB = 1ull << 30;
  const struct {
    const char* what;
    Room room;
    uint64_t needed;
    uint32_t result, check;
  } cases[] = {
      {"fits", room(0xE1, 0, 10, kGiB), 10 * 0x10000, 0, 0},
      {"volume type 0 above 60000", room(0xE1, 0, 60000, 100 * kGiB), 0, 0, 2},
      {"volume type 0 at 60000", room(0xE1, 0, 59999, 100 * kGiB), 0, 0, 0},
      {"volume type 1 above 240000", room(0xE1, 1, 240000, 1000 * kGiB), 0, 0, 2},
      {"0xF2 takes 800000 whatever the type", room(0xF2, 0, 799999, 1000 * kGiB), 0, 0, 0},
      {"0xF2 above 800000", room(0xF2, 0, 800000, 1000 * kGiB), 0, 0, 2},
      {"another volume type", room(0xE1, 2, 1, kGiB), 0, 0x06000302, 0},
      {"less free than needed", room(0xE1, 0, 1, 0x10000), 0x20000, 0, 1},
      // 200,000 files and directories on volume type 1: a reserve of about 517 MB per disc; in 32 bits
      // the product wraps to 87 MB and a destination that fills up mid-copy would pass.
      {"the reserve in 64 bits", room(0xE1, 1, 199999, 300 * 1000 * 1000), 0, 0, 1},
      {"the reserve, room enough", room(0xE1, 1, 199999, 600 * 1000 * 1000), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool rewritable = false;
    uint32_t check = 99;
    EXPECT_EQ(Duplicate::judgeCartridgeRoom(c.room, c.needed, rewritable, check), c.result);
    if (c.result == 0) EXPECT_EQ(check, c.check);
  }
}

// The destination is asked for its file count, its free space and its disc usage in that order, each
// only once the verdict before it passed: a failing later query never hides an earlier verdict.
TEST(DuplicateCartridgeRoom, TheQueriesAreAskedInTheOrderOfTheChecks) {
  constexpr uint32_t kCountFailed = 0x11, kSpaceFailed = 0x22, kUsageFailed = 0x33;
  const struct {
    const char* what;
    Room room;
    uint32_t failing;  // the query that fails, 0 for none
    uint32_t result, check;
    std::string asked;
  } cases[] = {
      {"another volume type: nothing asked", room(0xE1, 2, 1, 1ull << 30), kCountFailed, 0x06000302, 0, ""},
      {"the count fails", room(0xE1, 0, 1, 1ull << 30), kCountFailed, kCountFailed, 0, "c"},
      {"too many files: the space not asked", room(0xE1, 0, 60000, 1ull << 30), kSpaceFailed, 0, 2, "c"},
      {"the space fails", room(0xE1, 0, 1, 1ull << 30), kSpaceFailed, kSpaceFailed, 0, "cs"},
      {"too little space: the disc usage not asked", room(0xE1, 0, 1, 0x10000), kUsageFailed, 0, 1, "cs"},
      {"the disc usage fails", room(0xE1, 0, 1, 1ull << 30), kUsageFailed, kUsageFailed, 0, "csu"},
      {"all asked", room(0xE1, 0, 1, 1ull << 30), 0, 0, 0, "csu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string asked;
    auto query = [&](char name, uint32_t code) {
      return [&asked, &c, name, code](Room&) {
        asked += name;
        return c.failing == code ? code : 0u;
      };
    };
    Duplicate::RoomQueries queries{query('c', kCountFailed), query('s', kSpaceFailed), query('u', kUsageFailed)};
    bool rewritable = false;
    uint32_t check = 99;
    EXPECT_EQ(Duplicate::judgeCartridgeRoom(c.room, 0x20000, rewritable, check, queries), c.result);
    if (c.result == 0) EXPECT_EQ(check, c.check);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(DuplicateCartridgeRoom, AFormattedRewritableDestinationOffersItsWholeCapacity) {
  Room r = room(0xE2, 0, 10, 0);  // nothing free as it stands
  r.totalBytes = 1ull << 30;
  r.destinationFiles = 70000;  // gone once formatted
  r.totalDiscs = 2;
  r.lastWrittenDisc = 2;  // every disc used as it stands
  r.format = true;
  bool rewritable = false;
  uint32_t check = 99;
  EXPECT_EQ(Duplicate::judgeCartridgeRoom(r, 0x100000, rewritable, check), 0u);
  EXPECT_TRUE(rewritable);
  EXPECT_EQ(check, 0u);
  r.mediumType = 0xE1;  // write-once: only the free bytes
  EXPECT_EQ(Duplicate::judgeCartridgeRoom(r, 0x100000, rewritable, check), 0u);
  EXPECT_FALSE(rewritable);
  EXPECT_EQ(check, 1u);
}

TEST(DuplicateNames, VolumeRootsAndIdentities) {
  EXPECT_EQ(Duplicate::volumeRoot(u"\\\\server\\share\\dir"), u"\\\\server\\share\\");
  EXPECT_EQ(Duplicate::volumeRoot(u"\\\\server\\share"), u"\\\\server\\share\\");
  EXPECT_EQ(Duplicate::volumeRoot(u"\\\\server"), u"\\\\server");
  EXPECT_EQ(Duplicate::volumeRoot(u"D:\\backup\\x"), u"D:\\");
  std::array<uint8_t, 44> record{};
  const std::string id = "  ZV-0001 ";
  std::fill(record.begin(), record.begin() + 32, ' ');
  std::copy(id.begin(), id.end(), record.begin());
  EXPECT_EQ(Duplicate::mediaUniqueId(record), "ZV-0001");
}

TEST(DuplicateReadonly, TheFoldersReadOnlyAttributeIsCleared) {
  jov::testing::TempDir dir;
  jov::SetDriveRoot(u'L', dir.path());
  std::filesystem::create_directories(dir.path() / "dest");
  ASSERT_TRUE(SetFileAttributesW(u"L:\\dest", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(YQEUtility::checkReadonly(u"L:\\dest", nullptr), 0u);
  EXPECT_EQ(GetFileAttributesW(u"L:\\dest") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(YQEUtility::checkReadonly(u"L:\\missing", nullptr), 0x06000207u);
  jov::SetDriveRoot(u'L', {});
}

TEST(DuplicateWithoutPreparation, OnlyClosingWithoutDeletionSucceeds) {
  YQEUtility utility(u"E:", nullptr);
  bool flag = false;
  uint32_t check = 0;
  EXPECT_EQ(utility.checkDuplicateMedia(1, u"L:\\x", false, flag, check, nullptr), 0x06000303u);
  EXPECT_EQ(utility.isSameMedia(flag), 0x06000303u);
  EXPECT_EQ(utility.closeDuplicateMedia(true, nullptr), 0x06000303u);
  EXPECT_EQ(utility.closeDuplicateMedia(false, nullptr), 0u);
}

}  // namespace
}  // namespace YqeUtilityLib
