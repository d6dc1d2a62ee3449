// The volume check on a write-once cartridge whose metadata this system wrote alone: the search walks
// its metadata file entries without a candidate, the judgment's merge mount finds nothing to salvage,
// the list of files to salvage is readable while the check asks, and no EFE cache file outlives it.
#include <filesystem>

#include "Descriptor.h"
#include "emu/cartridge.h"
#include "emu/disc.h"
#include "DataArray.h"

#include "drive_fixture.h"
#include "foreign_entry.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

// Answers every question with `answer` (searching: go on) and reads the files to salvage meanwhile.
class Checker : public YQEUtility::SalvageCallback {
 public:
  Checker(YQEUtility& utility, uint32_t answer) : utility_(utility), answer_(answer) {}
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* values, uint32_t*) override {
    statuses.push_back(status);
    if (status == 1) finishValues = values ? *values : std::vector<uint32_t>{};
    std::vector<YQEUtility::RequiredFileInformation> files;
    listResults.push_back(utility_.getSalvageRequiredFile(files));
    return status == 0 ? 3 : answer_;
  }
  void notifySalvageCloseOther(uint32_t) override {}
  void notifySalvageInfo(const std::u16string&, const std::u16string& name) override { infos.push_back(name); }
  void notifySalvageError(uint32_t result) override { errors.push_back(result); }

  std::vector<uint32_t> statuses, listResults, errors;
  std::vector<uint32_t> finishValues;  // handed with SEARCH_FINISH
  std::vector<std::u16string> infos;

 private:
  YQEUtility& utility_;
  uint32_t answer_;
};

class SalvageRoad : public ParityCartridge {
 protected:
  void SetUp() override {
    ParityCartridge::SetUp();
    ASSERT_NO_FATAL_FAILURE(UseEfeCacheFolder(machine_.root()));
  }
  fs::path CacheFolder() { return machine_.root() / "c" / "efe"; }
  // a.bin and b.bin written, each committed with a metadata file entry of its own; the machine halted.
  // The entries' places, newest first (the format's last).
  void WriteTwoFilesAndHalt(std::vector<uint32_t>* entries) {
    ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"a.bin", writer_testing::Pattern(5000, 1)},
                                             {u"b.bin", writer_testing::Pattern(3000, 2)}}));
    ASSERT_NO_FATAL_FAILURE(ListMetadataEntries(u"E:", entries));
    ASSERT_GE(entries->size(), 3u);
    Halt();
  }
};

TEST_F(SalvageRoad, AVolumeOfThisSystemAloneHasNothingToSalvage) {
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"a.bin", writer_testing::Pattern(5000, 1)},
                                           {u"b.bin", writer_testing::Pattern(3000, 2)}}));
  LogTail log;
  ProgressMarks marks;
  YQEUtility utility(u"E:", &marks);
  Checker checker(utility, 0);
  EXPECT_EQ(utility.doSalvage(&checker), 0x0F00FFFFu) << log.text();
  // The walk: the chain of this system's entries (written by Windows' class), then the scan below the
  // first one ends at the disc's start.
  EXPECT_TRUE(log.contains("[Volume Check]Search Completed.")) << log.text();
  EXPECT_TRUE(log.contains("SP(SlotNo:0 LSN:"));
  EXPECT_TRUE(log.contains("EP(SlotNo:0 LSN:0)"));
  EXPECT_TRUE(log.contains("RBN(W:3 M:0(Tgt:0/UnRef:0) L:0(Tgt:0/UnRef:0))"));
  EXPECT_TRUE(log.contains("enter No PrevLoc flow"));
  EXPECT_TRUE(log.contains("no candidate list"));
  EXPECT_TRUE(log.contains("[Volume Check]Completed applying read-only mount.")) << "the merge mount";
  EXPECT_TRUE(checker.infos.empty());
  ASSERT_FALSE(checker.statuses.empty());
  EXPECT_EQ(checker.statuses.back(), 1u) << "the end of the search is asked with no files";
  EXPECT_TRUE(checker.finishValues.empty()) << "the search did not fail";
  for (uint32_t r : checker.listResults) EXPECT_EQ(r, 0u) << "the list is readable while the check asks";
  std::vector<YQEUtility::RequiredFileInformation> files;
  EXPECT_EQ(utility.getSalvageRequiredFile(files), 0x0F000103u);
  EXPECT_TRUE(fs::is_empty(CacheFolder())) << "the EFE cache files are gone";
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  EXPECT_EQ(drive.lockVolume(), 0u) << "nothing holds the volume";
  EXPECT_EQ(marks.marks().back(), 100u);
  EXPECT_EQ(marks.contexts() % 5, 0u);
  // The judgment found nothing and marks the cartridge checked: the driver takes the FULL mark on the
  // merge mount.
  EXPECT_TRUE(log.contains("RWKFSCTL_SET_CARTRIDGE_SVG_STATUS set 1"));
  EXPECT_FALSE(log.contains("markVolumeDirty(FULL) error")) << log.text();
}

// A search that cannot write its EFE cache file (the setting names a folder that does not exist) fails:
// the summary says so, and the end of the search is asked with the search's result.
TEST_F(SalvageRoad, ASearchThatFailedEndsWithItsResult) {
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"a.bin", writer_testing::Pattern(5000, 1)}}));
  fs::remove(CacheFolder());
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  Checker checker(utility, 0);
  EXPECT_EQ(utility.doSalvage(&checker), 0x0F00FFFFu) << log.text();
  EXPECT_TRUE(log.contains("open error")) << log.text();
  EXPECT_TRUE(log.contains(", ERROR,")) << log.text();
  ASSERT_FALSE(checker.statuses.empty());
  EXPECT_EQ(checker.statuses.back(), 1u);
  EXPECT_EQ(checker.finishValues, std::vector<uint32_t>{0x0F000008u});
  EXPECT_TRUE(checker.infos.empty());
}

// An earlier entry marked as written by Mac OS X 3.0 is counted and judged further by its allocation
// descriptors: this system's metadata file has several, which a first-generation medium refuses.
TEST_F(SalvageRoad, AnEntryOfAnotherSystemIsCountedAndJudgedByItsDescriptors) {
  std::vector<uint32_t> entries;
  ASSERT_NO_FATAL_FAILURE(WriteTwoFilesAndHalt(&entries));
  {
    jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
    auto disc = cartridge.OpenDisc(0);
    YqeUtilityLib::DataArray sector(2048);
    ASSERT_TRUE(disc->ReadSectors(entries[1], std::span<uint8_t>(sector.getArray(0, 2048), 2048)));
    YqeUtilityLib::EXFEDescriptor entry(&sector, 0, 2048);
    MarkAsMacOsX30(sector.getArray(168, 32));
    entry.updateTag();
    ASSERT_TRUE(disc->WriteSectors(entries[1], std::span<const uint8_t>(sector.getArray(0, 2048), 2048)));
    ASSERT_TRUE(disc->Synchronize());
  }
  Boot();
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  Checker checker(utility, 0);
  EXPECT_EQ(utility.doSalvage(&checker), 0x0F00FFFFu) << log.text();
  EXPECT_TRUE(log.contains("OS:Mac OS X")) << log.text();
  EXPECT_TRUE(log.contains("Version 3.0.X is candidate"));
  EXPECT_TRUE(log.contains("GEN1 AD's number=4 not candidate"));
  EXPECT_TRUE(log.contains("RBN(W:2 M:1(Tgt:0/UnRef:0) L:0(Tgt:0/UnRef:0))"));
  EXPECT_TRUE(checker.infos.empty());
  EXPECT_TRUE(fs::is_empty(CacheFolder()));
}

// A file recorded after the last metadata file entry, which another system (Mac OS X 3.0) wrote with its
// metadata file in one recorded run: the check mount at that entry finds the file in the first sector
// the entry's tree leaves free and its identifier in the directory recorded after it, the entry becomes
// a candidate, and the merge mount judges the file unreferenced.
TEST_F(SalvageRoad, AFileNewerThanAnEntryOfAnotherSystemIsFoundUnreferenced) {
  std::vector<uint32_t> entries;
  ASSERT_NO_FATAL_FAILURE(WriteTwoFilesAndHalt(&entries));
  ASSERT_NO_FATAL_FAILURE(MakeNewestEntryAnotherSystems("pr", entries));
  Boot();
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  Checker checker(utility, 0);
  EXPECT_EQ(utility.doSalvage(&checker), 0x0F00FFFFu) << log.text();
  EXPECT_TRUE(log.contains("Short AD number=1")) << log.text();
  EXPECT_TRUE(log.contains("TotalOfFileInfoNum=1")) << "the check mount's list reaches the library";
  // The merge mount reads the library's EFE cache file: the newer file is unreferenced, and the volume
  // mounts from the salvage point writable.
  EXPECT_TRUE(log.contains("M:1(Tgt:1/UnRef:1)")) << log.text();
  EXPECT_TRUE(log.contains("$Read-Only Mount Completed. UnRef M:1(1), L:0(0)")) << log.text();
  EXPECT_TRUE(log.contains("MOUNT_WRITABLE")) << log.text();
}

}  // namespace
}  // namespace utillib_test
