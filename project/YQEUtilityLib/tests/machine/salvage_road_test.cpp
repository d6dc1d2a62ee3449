// The volume check on a write-once cartridge whose metadata this system wrote alone: the search walks
// its metadata file entries without a candidate, the judgment's merge mount finds nothing to salvage,
// the list of files to salvage is readable while the check asks, and no EFE cache file outlives it.
#include <filesystem>

#include "Descriptor.h"
#include "emu/cartridge.h"
#include "emu/disc.h"
#include "DataArray.h"

#include "drive_fixture.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

// Answers every question with `answer` (searching: go on) and reads the files to salvage meanwhile.
class Checker : public YQEUtility::SalvageCallback {
 public:
  Checker(YQEUtility& utility, uint32_t answer) : utility_(utility), answer_(answer) {}
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*) override {
    statuses.push_back(status);
    std::vector<YQEUtility::RequiredFileInformation> files;
    listResults.push_back(utility_.getSalvageRequiredFile(files));
    return status == 0 ? 3 : answer_;
  }
  void notifySalvageCloseOther(uint32_t) override {}
  void notifySalvageInfo(const std::u16string&, const std::u16string& name) override { infos.push_back(name); }
  void notifySalvageError(uint32_t result) override { errors.push_back(result); }

  std::vector<uint32_t> statuses, listResults, errors;
  std::vector<std::u16string> infos;

 private:
  YQEUtility& utility_;
  uint32_t answer_;
};

// Lists the rollback points (to find this system's entries), cancelling at the end of the search.
class Points : public YQEUtility::RollbackCallback {
 public:
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*, bool*) override {
    return status == 0 ? 3 : 0;
  }
  void notifyCloseOther(uint32_t) override {}
  void notifyRollbackPoint(const YQEUtility::RollbackPointInfo& point) override { lsns.push_back(point.metadataFELsn); }
  void notifyError(uint32_t) override {}
  std::vector<uint32_t> lsns;
};

class SalvageRoad : public ParityCartridge {
 protected:
  void SetUp() override {
    ParityCartridge::SetUp();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = u"C:\\efe";
    RegSetValueExW(key, u"EFECacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    fs::create_directories(CacheFolder());
  }
  fs::path CacheFolder() { return machine_.root() / "c" / "efe"; }
  // a.bin and b.bin written, each committed with a metadata file entry of its own; the machine halted.
  // The entries' places, newest first (the format's last).
  void WriteTwoFilesAndHalt(std::vector<uint32_t>* entries) {
    ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"a.bin", writer_testing::Pattern(5000, 1)},
                                             {u"b.bin", writer_testing::Pattern(3000, 2)}}));
    Points points;
    ASSERT_EQ(YQEUtility(u"E:", nullptr).doRollback(&points), 0x0500FFFFu);
    ASSERT_GE(points.lsns.size(), 3u);
    Halt();
    *entries = points.lsns;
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

// A metadata file entry's implementation identifier made Mac OS X's, version 3.0.
void MarkAsMacOsX30(uint8_t* id) {
  id[24] = 3;  // the OS class and identifier
  id[25] = 1;
  id[30] = 0x30;
  id[31] = 0x00;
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

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
using Sector = std::vector<uint8_t>;

// The tag of a descriptor sector at `location`, its CRC over `crcLength` bytes.
void Retag(Sector& sector, uint32_t location, uint32_t crcLength) {
  PutLe32(&sector[12], location);
  sector[10] = uint8_t(crcLength);
  sector[11] = uint8_t(crcLength >> 8);
  YqeUtilityLib::DataArray data(2048);
  std::copy(sector.begin(), sector.end(), data.getArray(0, 2048));
  YqeUtilityLib::EXFEDescriptor(&data, 0, 2048).updateTag();
  std::copy(data.getArray(0, 2048), data.getArray(0, 2048) + 2048, sector.begin());
}

// The disc sectors of a metadata file entry's blocks, in block order (short descriptors).
std::vector<uint32_t> MetadataMap(const Sector& entry, uint32_t partitionStart) {
  std::vector<uint32_t> map;
  const uint32_t ea = Le32(&entry[208]), ads = Le32(&entry[212]);
  for (uint32_t at = 216 + ea; at + 8 <= 216 + ea + ads; at += 8)
    for (uint32_t i = 0; i < (Le32(&entry[at]) & 0x3FFFFFFF) / 2048; ++i) map.push_back(partitionStart + Le32(&entry[at + 4]) + i);
  return map;
}

// A file recorded after the last metadata file entry, which another system (Mac OS X 3.0) wrote with its
// metadata file in one recorded run: the check mount at that entry finds the file in the first sector
// the entry's tree leaves free and its identifier in the directory recorded after it, the entry becomes
// a candidate, and the merge mount judges the file unreferenced. Laid on the disc: this system's newest entry is marked as the other system's and
// made to describe one run at the next writable address, holding the metadata of the commit before
// (the tree without the newer file) with the newer file's entry in its first free sector.
TEST_F(SalvageRoad, AFileNewerThanAnEntryOfAnotherSystemIsFoundUnreferenced) {
  std::vector<uint32_t> entries;
  ASSERT_NO_FATAL_FAILURE(WriteTwoFilesAndHalt(&entries));
  {
    jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
    auto disc = cartridge.OpenDisc(0);
    auto read = [&](uint32_t lsn) {
      Sector sector(2048);
      EXPECT_TRUE(disc->ReadSectors(lsn, sector));
      return sector;
    };
    Sector newest = read(entries[0]);
    const uint32_t partitionStart = entries[0] - Le32(&newest[12]);
    const std::vector<uint32_t> now = MetadataMap(newest, partitionStart);
    const std::vector<uint32_t> before = MetadataMap(read(entries[1]), partitionStart);
    ASSERT_GT(now.size(), before.size());
    Sector run(64 * 2048);
    uint32_t firstFree = 0;
    for (uint32_t block = 0; block < now.size(); ++block) {
      const Sector sector = read(block < before.size() ? before[block] : now[block]);
      if (firstFree == 0 && block > 0 && sector[0] == 0 && sector[1] == 0) firstFree = block;
      std::copy(sector.begin(), sector.end(), run.begin() + block * 2048);
    }
    ASSERT_NE(firstFree, 0u);
    Sector newer = read(now[before.size()]);  // the newer file's entry
    Retag(newer, firstFree, uint32_t(newer[10] | newer[11] << 8));
    std::copy(newer.begin(), newer.end(), run.begin() + firstFree * 2048);
    jov::emu::Track& track = disc->state().tracks[0];
    const uint32_t at = track.nwa;
    ASSERT_TRUE(disc->WriteSectors(at, run));
    track.nwa += 64;
    MarkAsMacOsX30(&newest[168]);
    const uint32_t ea = Le32(&newest[208]);
    std::fill(newest.begin() + 216 + ea, newest.end(), 0);
    PutLe32(&newest[212], 8);
    PutLe32(&newest[216 + ea], uint32_t(now.size()) * 2048);
    PutLe32(&newest[216 + ea + 4], at - partitionStart);
    PutLe32(&newest[56], uint32_t(now.size()) * 2048);
    PutLe32(&newest[60], 0);
    Retag(newest, Le32(&newest[12]), 216 + ea + 8 - 16);
    ASSERT_TRUE(disc->WriteSectors(entries[0], newest));
    ASSERT_TRUE(disc->Synchronize());
  }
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
