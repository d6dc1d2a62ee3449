// A write-once volume laid out as another system (Mac OS X 3.0) leaves it after this system wrote it:
// the newest metadata file entry marked as the other system's and describing its metadata file as one
// recorded run, so that the file committed last lies after that entry, unreferenced. Shared by the
// library's volume check tests and the Utility's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "DataArray.h"
#include "Descriptor.h"
#include "YQEUtilityLib.h"
#include "emu/cartridge.h"
#include "emu/disc.h"
#include "registry/winreg.h"

namespace utillib_test {

// The volume check's EFE cache files go to C:\efe (under the machine's root), which is created.
inline void UseEfeCacheFolder(const std::filesystem::path& machineRoot) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = u"C:\\efe";
  RegSetValueExW(key, u"EFECacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  std::filesystem::create_directories(machineRoot / "c" / "efe");
}

// The places of the volume's metadata file entries, newest first (the format's last), as the rollback's
// search lists them; the search is cancelled at its end.
inline void ListMetadataEntries(const std::u16string& volume, std::vector<uint32_t>* entries) {
  class Points : public YqeUtilityLib::YQEUtility::RollbackCallback {
   public:
    uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*, bool*) override {
      return status == 0 ? 3 : 0;
    }
    void notifyCloseOther(uint32_t) override {}
    void notifyRollbackPoint(const YqeUtilityLib::YQEUtility::RollbackPointInfo& point) override {
      lsns.push_back(point.metadataFELsn);
    }
    void notifyError(uint32_t) override {}
    std::vector<uint32_t> lsns;
  } points;
  ASSERT_EQ(YqeUtilityLib::YQEUtility(volume, nullptr).doRollback(&points), 0x0500FFFFu);
  *entries = points.lsns;
}

// A metadata file entry's implementation identifier made Mac OS X's, version 3.0.
inline void MarkAsMacOsX30(uint8_t* id) {
  id[24] = 3;  // the OS class and identifier
  id[25] = 1;
  id[30] = 0x30;
  id[31] = 0x00;
}

namespace foreign_entry {

using Sector = std::vector<uint8_t>;

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The tag of a descriptor sector at `location`, its CRC over `crcLength` bytes.
inline void Retag(Sector& sector, uint32_t location, uint32_t crcLength) {
  PutLe32(&sector[12], location);
  sector[10] = uint8_t(crcLength);
  sector[11] = uint8_t(crcLength >> 8);
  YqeUtilityLib::DataArray data(2048);
  std::copy(sector.begin(), sector.end(), data.getArray(0, 2048));
  YqeUtilityLib::EXFEDescriptor(&data, 0, 2048).updateTag();
  std::copy(data.getArray(0, 2048), data.getArray(0, 2048) + 2048, sector.begin());
}

// The disc sectors of a metadata file entry's blocks, in block order (short descriptors).
inline std::vector<uint32_t> MetadataMap(const Sector& entry, uint32_t partitionStart) {
  std::vector<uint32_t> map;
  const uint32_t ea = Le32(&entry[208]), ads = Le32(&entry[212]);
  for (uint32_t at = 216 + ea; at + 8 <= 216 + ea + ads; at += 8)
    for (uint32_t i = 0; i < (Le32(&entry[at]) & 0x3FFFFFFF) / 2048; ++i) map.push_back(partitionStart + Le32(&entry[at + 4]) + i);
  return map;
}

}  // namespace foreign_entry

// On the halted machine's cartridge `cartridge`, whose metadata file entries lie at `entries` (newest
// first) and whose newest commit added one file: the newest entry is marked as Mac OS X 3.0's and made
// to describe one run at the next writable address, holding the metadata of the commit before (the tree
// without the newer file) with the newer file's entry in its first free sector. The volume check's mount
// at that entry then finds the file in the first sector the entry's tree leaves free and its identifier
// in the directory recorded after it: the entry becomes a candidate and the file unreferenced.
inline void MakeNewestEntryAnotherSystems(const std::string& cartridge, const std::vector<uint32_t>& entries) {
  using namespace foreign_entry;
  ASSERT_GE(entries.size(), 2u);
  jov::emu::Cartridge medium(jov::emu::CartridgePath(cartridge));
  auto disc = medium.OpenDisc(0);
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

}  // namespace utillib_test
