// The format of a cartridge holding files: the driver empties the volume, the library reports its
// marks and checks the re-mounted volume; and the refusals before anything is marked.
#include "drive_fixture.h"
#include "emu/cartridge.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::YQEUtility;

class AllDelete : public DriveMachine {
 protected:
  AllDelete() { bootInSetUp_ = false; }
  void BootWith(const std::string& cartridge, const std::string& product = {}) {
    BootUnit(kVmtK12U, product, cartridge);
  }
  bool RootEmpty() {
    DriveCtrl drive(u"E:", false);
    EXPECT_EQ(drive.open(), 0u);
    return drive.isEmpty();
  }
};

TEST_F(AllDelete, AFormatEmptiesTheRootAndReportsItsMarks) {
  BootWith("g0");
  ASSERT_FALSE(RootEmpty());
  LogTail log;
  ProgressMarks marks;
  YQEUtility utility(u"E:", &marks);
  ASSERT_EQ(utility.doAllDelete(false, 0, nullptr), 0u) << log.text();
  EXPECT_TRUE(RootEmpty());
  // The fixed marks in order; between them only the timer's values of their stretch.
  std::vector<uint32_t> fixed;
  for (uint32_t mark : marks.marks()) {
    if ((mark > 25 && mark < 40) || (mark > 80 && mark < 98)) continue;
    fixed.push_back(mark);
  }
  EXPECT_EQ(fixed, (std::vector<uint32_t>{0, 25, 40, 80, 98, 99, 100}));
  EXPECT_EQ(marks.contexts(), 0u);

  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest request;
  request.mediaStatus = request.mediaDetails = true;
  ASSERT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  EXPECT_EQ(info.fileCount, 0u);
  ASSERT_TRUE(info.mediaStatus);
  EXPECT_TRUE(info.mediaStatus->allDeleteAllowed);
}

TEST_F(AllDelete, RefusalsBeforeAnyMark) {
  struct Case {
    const char* name;
    std::string cartridge;
    std::string product;
    bool protect;  // the cartridge memory's write lock is set before the boot
    uint32_t result;
  };
  // A rewritable cartridge whose last disc is written (the host's last written slot in its memory) and
  // small enough that no write room is left: the volume is worn out and only a back-track restores it.
  {
    const auto path = jov::emu::CartridgePath("e2worn");
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xE2), "SN-e2worn", "ZARV    ", 0x20000);
    jov::emu::Cartridge cartridge(path);
    cartridge.memory().SetByte(0x0D00, static_cast<uint8_t>(cartridge.discs() - 1));
    cartridge.SaveMemory();
  }
  const Case cases[] = {
      {"a model the library does not support", "g0", "YQE-T2", false, 0x00220002},
      {"no cartridge", "", "", false, 0x00220003},
      {"a cartridge locked in its memory", "g0", "", true, 0x01000001},
      {"a worn-out rewritable cartridge needs its back-track", "e2worn", "", false, 0x01000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Halt();
    if (c.protect) {
      jov::emu::Cartridge cartridge(jov::emu::CartridgePath(c.cartridge));
      cartridge.memory().SetByte(0x0D03, 1);
      cartridge.SaveMemory();
    }
    BootWith(c.cartridge, c.product);
    Drive().ClearJournal();
    LogTail log;
    EXPECT_EQ(YQEUtility(u"E:", nullptr).doAllDelete(false, 0, nullptr), c.result) << log.text();
    EXPECT_FALSE(log.contains("markVolumeDirty"));
    if (c.cartridge == "e2worn") EXPECT_TRUE(log.contains("WORN_OUT_MEDIA but backtrack is not specified")) << log.text();
  }
}

}  // namespace
}  // namespace utillib_test

namespace utillib_test {
namespace {

class Answer : public YQEUtility::FormatCallback {
 public:
  explicit Answer(bool goOn) : goOn_(goOn) {}
  bool notifyDiscNum(uint32_t discNumber) override {
    asked.push_back(discNumber);
    return goOn_;
  }
  std::vector<uint32_t> asked;

 private:
  bool goOn_;
};

TEST_F(AllDelete, ARewritableCartridgeReturnsToItsInitialState) {
  const auto path = jov::emu::CartridgePath("e2");
  jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xE2), "SN-e2");
  BootWith("e2");
  LogTail log;
  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  ASSERT_EQ(YQEUtility(u"E:", nullptr).getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.mediaStatus);
  ASSERT_EQ(info.mediaStatus->MountStatus, 0u) << log.text();

  ProgressMarks marks;
  Answer no(false);
  YQEUtility utility(u"E:", &marks);
  ASSERT_EQ(utility.doAllDelete(true, 0, &no), 0u) << log.text();
  EXPECT_EQ(no.asked.size(), 1u);
  // The mark request's function number (RWKFSCTL_MARK_VOLUME_DIRTY) is never sent.
  EXPECT_FALSE(log.contains("DeviceIoControl(0xD0D)")) << "no mark";
  EXPECT_EQ(marks.marks().front(), 80u);
  EXPECT_EQ(marks.marks().back(), 100u);

  Answer yes(true);
  LogTail backTrack;
  ASSERT_EQ(utility.doAllDelete(true, 0, &yes), 0u) << backTrack.text();
  EXPECT_TRUE(backTrack.contains("DeviceIoControl(0xD0D)"));
  EXPECT_TRUE(backTrack.contains("BACKTRACK_INFORMATION Status=2"));
  EXPECT_TRUE(RootEmpty());
}

}  // namespace
}  // namespace utillib_test

namespace utillib_test {
namespace {

// A rewritable cartridge holding files written by the writer (with their parity streams) goes back to
// its initial state: the files are gone and the volume is empty once mounted again.
class RewritableWithFiles : public ParityCartridge {
 protected:
  RewritableWithFiles() { medium_ = 0xE2; }
};

TEST_F(RewritableWithFiles, TheBackTrackLeavesAnEmptyVolume) {
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"a.bin", writer_testing::Pattern(size_t{rub_} * 3 + 5, 1)},
                                           {u"b.txt", writer_testing::Pattern(777, 2)}}));
  ASSERT_NE(GetFileAttributesW(u"E:\\a.bin"), INVALID_FILE_ATTRIBUTES);
  LogTail log;
  ProgressMarks marks;
  Answer yes(true);
  YQEUtility utility(u"E:", &marks);
  ASSERT_EQ(utility.doAllDelete(true, 0, &yes), 0u) << log.text();
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_TRUE(log.contains("BACKTRACK_INFORMATION Status=2"));
  EXPECT_EQ(marks.marks().back(), 100u);
  DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  EXPECT_TRUE(drive.isEmpty());
  EXPECT_EQ(GetFileAttributesW(u"E:\\a.bin"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace utillib_test
