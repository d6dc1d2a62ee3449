// The rollback on cartridges holding three generations of files written by the writer: the search
// lists the earlier states newest first, a preview mounts one write-protected, the apply returns the
// volume to it for good (FULL mark, or the back-track of a rewritable cartridge), a cancel leaves the
// newest state.
#include <cstring>
#include <set>

#include "Descriptor.h"
#include "emu/cartridge.h"
#include "emu/disc.h"

#include "DriveCtrl.h"
#include "drive_fixture.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::RWKFS_MOUNT_INFORMATION;
using YqeUtilityLib::YQEUtility;
using Names = std::set<std::string>;

Names RootListing() {
  Names names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"E:\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name(data.cFileName);
    if (name != u"." && name != u"..") names.insert(std::string(name.begin(), name.end()));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

RWKFS_MOUNT_INFORMATION MountOfE() {
  DriveCtrl drive(u"E:", false);
  RWKFS_MOUNT_INFORMATION mount{};
  EXPECT_EQ(drive.open(), 0u);
  EXPECT_EQ(drive.getMountInformation(&mount), 0u);
  return mount;
}

// Answers as a user looking for the state that holds exactly `wanted`: every point from the second
// newest on is previewed in turn; the one showing `wanted` is applied (or, with cancel, cancelled).
class Seeker : public YQEUtility::RollbackCallback {
 public:
  Seeker(Names wanted, bool cancel, bool full) : wanted_(std::move(wanted)), cancel_(cancel), full_(full) {}

  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index,
                        bool* full) override {
    statuses.push_back(status);
    if (status == 0) return 3;
    if (status == 1) {
      if (orderNumbers) orders = *orderNumbers;
      next_ = 1;
      *index = next_;
      return 2;
    }
    previews.push_back({status, RootListing(), MountOfE(), {}});
    if (previews.back().listing.count("g2.bin")) previews.back().g2Md5 = Md5(ReadVolumeFile(u"E:\\g2.bin"));
    if (previews.back().listing == wanted_) {
      if (cancel_) return 0;
      *full = full_;
      return 4;
    }
    if (++next_ >= points.size()) return 0;
    *index = next_;
    return 2;
  }
  void notifyCloseOther(uint32_t) override { ++closeOthers; }
  void notifyRollbackPoint(const YQEUtility::RollbackPointInfo& point) override { points.push_back(point); }
  void notifyError(uint32_t result) override { errors.push_back(result); }

  struct Preview {
    uint32_t status;
    Names listing;
    RWKFS_MOUNT_INFORMATION mount;
    std::string g2Md5;  // read through the preview's mount
  };
  std::vector<uint32_t> statuses;
  std::vector<YQEUtility::RollbackPointInfo> points;
  std::vector<Preview> previews;
  std::vector<uint32_t> orders;
  std::vector<uint32_t> errors;
  int closeOthers = 0;

 private:
  Names wanted_;
  bool cancel_, full_;
  uint32_t next_ = 1;
};

class RollbackRoad : public ParityCartridge {
 public:
  // Three generations: each file's close writes the volume's metadata once more.
  void WriteGenerations() {
    ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"g1.bin", writer_testing::Pattern(5000, 1)},
                                             {u"g2.bin", writer_testing::Pattern(size_t{rub_} + 7, 2)},
                                             {u"g3.bin", writer_testing::Pattern(3000, 3)}}));
    ASSERT_EQ(RootListing(), (Names{"g1.bin", "g2.bin", "g3.bin"}));
  }

  // Checks the points of a backward search and the preview of generation 2.
  void ExpectSearchAndPreview(const Seeker& seeker) {
    ASSERT_GE(seeker.points.size(), 3u);
    for (size_t i = 0; i < seeker.points.size(); ++i) {
      EXPECT_EQ(seeker.points[i].index, static_cast<int32_t>(i));
      EXPECT_EQ(seeker.points[i].number, i + 1) << "counted from the newest";
      EXPECT_EQ(seeker.points[i].dateTime.size(), 19u);
      if (i > 0) EXPECT_LT(seeker.points[i].metadataFELsn, seeker.points[i - 1].metadataFELsn);
    }
    EXPECT_EQ(seeker.statuses.front(), 0u) << "asked after the first pass";
    ASSERT_FALSE(seeker.previews.empty());
    const auto& shown = seeker.previews.back();
    EXPECT_EQ(shown.listing, (Names{"g1.bin", "g2.bin"}));
    EXPECT_TRUE(shown.mount.WriteProtectReasonFlags & 0x20000) << std::hex << shown.mount.WriteProtectReasonFlags;
    EXPECT_TRUE(shown.mount.VolumeStatus & 0x80);
    EXPECT_EQ(shown.mount.VolumeStatus & 0x0F, 4);
  }

  // After apply, the normal mount shows generation 2 with its bytes and takes a new file.
  void ExpectBackAtGeneration2() {
    const auto mount = MountOfE();
    EXPECT_EQ(mount.VolumeStatus & 0x8F, 0x81);
    EXPECT_EQ(mount.WriteProtectReasonFlags & 0x20000, 0u);
    ASSERT_EQ(RootListing(), (Names{"g1.bin", "g2.bin"}));
    EXPECT_EQ(Md5(ReadVolumeFile(u"E:\\g2.bin")), Md5(writer_testing::Pattern(size_t{rub_} + 7, 2)));
    DRULWriter::CreateVolume(u"E:", Parameters());
    WriteFile(u"g4.bin", writer_testing::Pattern(4000, 4));
    DRULWriter::closeProxy();
    Halt();
    Boot();
    EXPECT_EQ(RootListing(), (Names{"g1.bin", "g2.bin", "g4.bin"}));
    EXPECT_EQ(Md5(ReadVolumeFile(u"E:\\g4.bin")), Md5(writer_testing::Pattern(4000, 4)));
  }
};

class RollbackWriteOnce : public RollbackRoad {};
class RollbackRewritable : public RollbackRoad {
 protected:
  RollbackRewritable() { medium_ = 0xE2; }
};

// A cancel in the preview of generation 2: the volume is mounted normally again at its newest state.
void PreviewAndCancel(RollbackRoad& road, ProgressMarks& marks) {
  LogTail log;
  Seeker seeker({"g1.bin", "g2.bin"}, true, false);
  EXPECT_EQ(YQEUtility(u"E:", &marks).doRollback(&seeker), 0x0500FFFFu) << log.text();
  road.ExpectSearchAndPreview(seeker);
  EXPECT_EQ(seeker.previews.back().status, 4u) << "writable";
  EXPECT_TRUE(log.contains("getLastWrittenDisc CM:MSLN_WD=0"));
  EXPECT_TRUE(log.contains("notifyStatus(MOUNT_WRITABLE) cancel return"));
  EXPECT_EQ(marks.marks().back(), 100u) << "the search ran to its end";
  EXPECT_EQ(RootListing(), (Names{"g1.bin", "g2.bin", "g3.bin"}));
  const auto mount = MountOfE();
  EXPECT_EQ(mount.VolumeStatus & 0x8F, 0x81);
  EXPECT_EQ(mount.WriteProtectReasonFlags & 0x20000, 0u);
}

TEST_F(RollbackWriteOnce, TheSearchListsTheStatesAndAPreviewShowsOne) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  ProgressMarks marks;
  PreviewAndCancel(*this, marks);
}

TEST_F(RollbackRewritable, TheSearchListsTheStatesAndAPreviewShowsOne) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  ProgressMarks marks;
  PreviewAndCancel(*this, marks);
}

// The apply of a previewed state: the FULL mark of a write-once volume mounted at a rollback point, or
// the back-track of a rewritable one; either way the normal mount then shows that state and writes on.
TEST_F(RollbackWriteOnce, APreviewedStateIsAppliedWithTheFullMark) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  LogTail log;
  Seeker seeker({"g1.bin", "g2.bin"}, false, false);
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&seeker), 0u) << log.text();
  ASSERT_NO_FATAL_FAILURE(ExpectSearchAndPreview(seeker));
  EXPECT_FALSE(log.contains("BACKTRACK_INFORMATION"));
  ExpectBackAtGeneration2();
}

TEST_F(RollbackRewritable, APreviewedStateIsAppliedByTheBackTrack) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  LogTail log;
  Seeker seeker({"g1.bin", "g2.bin"}, false, true);
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&seeker), 0u) << log.text();
  ASSERT_NO_FATAL_FAILURE(ExpectSearchAndPreview(seeker));
  EXPECT_TRUE(log.contains("BACKTRACK_INFORMATION Status=2"));
  ExpectBackAtGeneration2();
}

// Only lists the points: cancels once the search is finished.
class Lister : public Seeker {
 public:
  Lister() : Seeker({}, true, false) {}
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t*, bool*) override {
    if (status == 1 && orderNumbers) orders = *orderNumbers;
    return status == 0 ? 3 : 0;
  }
};

// Without the last-written disc in the cartridge memory the search runs forward from slot 0 and stops
// at the first uninitialized disc; the points come with their order numbers, newest first.
TEST_F(RollbackWriteOnce, WithoutTheLastWrittenDiscTheSearchRunsForward) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  Lister backward;
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&backward), 0x0500FFFFu);
  EXPECT_TRUE(backward.orders.empty()) << "a backward search counts in its points";
  Halt();
  {
    jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
    cartridge.memory().Erase(0x0D00);
    cartridge.SaveMemory();
  }
  Boot();
  LogTail log;
  Lister forward;
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&forward), 0x0500FFFFu) << log.text();
  EXPECT_TRUE(log.contains("getLastWrittenDisc error"));
  EXPECT_TRUE(log.contains("slotNo=1 is uninitialized"));
  ASSERT_EQ(forward.points.size(), backward.points.size());
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < forward.points.size(); ++i) {
    EXPECT_EQ(forward.points[i].number, 0u);
    EXPECT_EQ(forward.points[i].metadataFELsn, backward.points[i].metadataFELsn);
    expected.push_back(static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(forward.orders, expected);
}

// The newest entry's link to the one before is broken (its attribute header spoilt, or a link that
// wraps past 32 bits from the partition start; the entry itself intact): the scan below it still finds
// the earlier states, and the preview of generation 2 shows its files with their bytes.
TEST_F(RollbackWriteOnce, ABrokenLinkIsBridgedByTheBlockScan) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  Lister before;
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&before), 0x0500FFFFu);
  ASSERT_GE(before.points.size(), 3u);
  const uint32_t newest = before.points[0].metadataFELsn;
  struct Case {
    const char* name;
    uint32_t at;    // offset in the entry
    uint32_t value; // written there (4 bytes)
  };
  // The attribute area begins after the 216-byte header; the link lies 76 bytes into it.
  const Case cases[] = {{"a spoilt attribute header", 216, 0xFFFFFFFF}, {"a link past the disc", 216 + 76, 0xFFFFF000}};
  YqeUtilityLib::DataArray original(2048);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Halt();
    {
      jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
      auto disc = cartridge.OpenDisc(0);
      YqeUtilityLib::DataArray sector(2048);
      ASSERT_TRUE(disc->ReadSectors(newest, std::span<uint8_t>(sector.getArray(0, 2048), 2048)));
      if (c.at == 216) original = sector;
      sector = original;
      YqeUtilityLib::EXFEDescriptor entry(&sector, 0, 2048);
      ASSERT_GE(entry.getLengthOfExtendedAttributes(), 80u);
      std::memcpy(sector.getArray(c.at, 4), &c.value, 4);
      entry.updateTag();
      ASSERT_TRUE(disc->WriteSectors(newest, std::span<const uint8_t>(sector.getArray(0, 2048), 2048)));
      ASSERT_TRUE(disc->Synchronize());
    }
    Boot();
    LogTail log;
    Seeker seeker({"g1.bin", "g2.bin"}, true, false);
    EXPECT_EQ(YQEUtility(u"E:", nullptr).doRollback(&seeker), 0x0500FFFFu) << log.text();
    EXPECT_TRUE(log.contains("readBuffer(readStartLSN=")) << "the scan";
    EXPECT_FALSE(log.contains("readBuffer(readStartLSN=0x00000000")) << "the scan ends at the partition's start";
    ASSERT_EQ(seeker.points.size(), before.points.size());
    for (size_t i = 0; i < before.points.size(); ++i) {
      EXPECT_EQ(seeker.points[i].metadataFELsn, before.points[i].metadataFELsn);
    }
    ASSERT_FALSE(seeker.previews.empty());
    EXPECT_EQ(seeker.previews.back().listing, (Names{"g1.bin", "g2.bin"}));
    EXPECT_EQ(seeker.previews.back().g2Md5, Md5(writer_testing::Pattern(size_t{rub_} + 7, 2)));
  }
}

// Answers that are not allowed, and a cancel before any preview, end the rollback with their code, and
// nothing stays locked: the volume is mounted normally at its newest state and can be locked again.
class Scripted : public Seeker {
 public:
  Scripted(uint32_t searching, uint32_t finish, uint32_t index)
      : Seeker({}, true, false), searching_(searching), finish_(finish), index_(index) {}
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t* index, bool*) override {
    *index = index_;
    if (status == 0) return searching_;
    if (status == 1) return finish_;
    return 0;
  }

 private:
  uint32_t searching_, finish_, index_;
};

TEST_F(RollbackWriteOnce, RefusedAnswersLeaveTheVolumeAsItWas) {
  ASSERT_NO_FATAL_FAILURE(WriteGenerations());
  struct Case {
    const char* name;
    uint32_t searching, finish, index, result;
  };
  const Case cases[] = {
      {"an unknown answer at the end of the search", 3, 7, 0, 0x05000101},
      {"apply before any preview", 3, 4, 0, 0x05000101},
      {"a point past the list", 3, 2, 99, 0x05000102},
      {"a point past the list during the search", 2, 2, 99, 0x05000102},
      {"an unknown answer during the search", 9, 2, 0, 0x05000101},
      {"a cancel at the end of the search (the mount is kept)", 3, 0, 0, 0x0500FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted script(c.searching, c.finish, c.index);
    EXPECT_EQ(YQEUtility(u"E:", nullptr).doRollback(&script), c.result);
    EXPECT_EQ(RootListing(), (Names{"g1.bin", "g2.bin", "g3.bin"}));
    DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    EXPECT_EQ(drive.lockVolume(), 0u) << "nothing holds the volume";
  }
}

}  // namespace
}  // namespace utillib_test
