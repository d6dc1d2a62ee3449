// Test support for the readers of the volume structures: a write-once disc laid down sector by sector
// before the unit opens its cartridge, and the volume descriptors this driver records, built as plain
// bytes with the test-only writer's packing and tags. Tests damage the bytes afterwards to make the
// malformed cases.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/drive_fixture.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "tracks/drive_io.h"
#include "testing/udf_image_writer.h"
#include "structures/ymfs_procs.h"
#include "volume/volume_descriptors.h"

namespace vol {

using namespace jov::rwkudfsr::testing::udf;

constexpr uint32_t kMvds = 288;
constexpr uint32_t kRvds = 304;
constexpr uint32_t kLvis = 320;
constexpr uint32_t kPartitionStart = 4096;
constexpr uint32_t kPartitionLength = 0x10000;
constexpr uint32_t kVolumeSectors = 0x20000;
constexpr uint16_t kSerial = 7;

inline Bytes Sector() { return Bytes(kSector, 0); }

// The recognition area: sectors 0-31.
inline Bytes VrsArea() {
  Bytes area(32 * kSector, 0);
  const char* ids[] = {"BEA01", "NSR03", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    const size_t at = (16 + i) * kSector;
    for (int c = 0; c < 5; ++c) area[at + 1 + c] = static_cast<uint8_t>(ids[i][c]);
    area[at + 6] = 1;
  }
  return area;
}

inline Bytes Anchor(uint32_t location, uint32_t mainLocation = kMvds, uint32_t reserveLocation = kRvds,
                    uint32_t length = 16 * kSector, uint16_t serial = kSerial) {
  Bytes d = Sector();
  Put32(d, 16, length);
  Put32(d, 20, mainLocation);
  Put32(d, 24, length);
  Put32(d, 28, reserveLocation);
  FinishTag(d, 2, location, serial);
  return d;
}

// An entity identifier: flags 0, the text, then the suffix bytes given.
inline Bytes Identifier(const std::string& text, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  Bytes id = RegId(text);
  id.resize(32);
  for (const auto& [at, value] : bytes) id[at] = value;
  return id;
}

// The six descriptors of a volume descriptor sequence for the disc in `slot`, not yet tagged: tests
// change fields, then Tag() finishes them for their places.
struct Sequence {
  std::vector<std::pair<uint16_t, Bytes>> descriptors;

  explicit Sequence(uint32_t slot, uint8_t volumeType = 1) {
    const uint16_t vsn = static_cast<uint16_t>(slot + 1);
    Bytes pvd = Sector();
    Put16(pvd, 56, vsn);
    Put16(pvd, 60, 3);
    Put16(pvd, 62, 3);
    const std::string setId = "0A1B2C3DJOVFS   SERIAL-0001                     ";
    Put8(pvd, 72, 8);
    for (size_t i = 0; i < setId.size(); ++i) Put8(pvd, 73 + i, static_cast<uint8_t>(setId[i]));
    Put8(pvd, 199, static_cast<uint8_t>(setId.size() + 1));
    PutBytes(pvd, 376, Timestamp{}.Encode());
    PutBytes(pvd, 388, Identifier("*Zarv JOVFS", {{20, volumeType}, {24, 6}, {26, 0x0C}}));
    Put16(pvd, 488, 1);

    Bytes iuvd = Sector();
    PutBytes(iuvd, 20, Identifier("*UDF LV Info"));

    Bytes pd = Sector();
    Put16(pd, 20, 1);
    PutBytes(pd, 24, Identifier("+NSR03"));
    Put32(pd, 188, kPartitionStart);
    Put32(pd, 192, kPartitionLength);
    PutBytes(pd, 196, Identifier("*Zarv JOVFS"));

    Bytes lvd = Sector();
    Put32(lvd, 212, kSector);
    PutBytes(lvd, 216, Identifier("*OSTA UDF Compliant", {{24, 0x60}, {25, 0x02}}));
    PutBytes(lvd, 248, LongAd(kSector, 320, 0));
    const uint32_t maps = slot + 2;
    Put32(lvd, 264, 64 + 6 * (maps - 1));
    Put32(lvd, 268, maps);
    Put32(lvd, 432, 0x10000);
    Put32(lvd, 436, kLvis);
    Put8(lvd, 440, 2);
    Put8(lvd, 441, 64);
    PutBytes(lvd, 444, Identifier("*UDF Metadata Partition"));
    Put16(lvd, 476, vsn);
    Put32(lvd, 480, 288);
    Put32(lvd, 484, 304);
    Put32(lvd, 488, 0xFFFFFFFF);
    for (uint32_t k = 1; k < maps; ++k) {
      Put8(lvd, 504 + 6 * (k - 1), 1);
      Put8(lvd, 505 + 6 * (k - 1), 6);
      Put16(lvd, 506 + 6 * (k - 1), static_cast<uint16_t>(k));
    }
    Bytes usd = Sector();
    Bytes td = Sector();
    descriptors = {{1, pvd}, {4, iuvd}, {5, pd}, {6, lvd}, {7, usd}, {8, td}};
  }
  Bytes& operator[](uint16_t identifier) {
    for (auto& [id, bytes] : descriptors)
      if (id == identifier) return bytes;
    throw std::out_of_range("no such descriptor");
  }
  // The 16 sectors of one copy at `first`, every descriptor tagged for its place.
  Bytes Tag(uint32_t first, uint16_t serial = kSerial) const {
    Bytes copy;
    uint32_t at = first;
    for (auto [id, bytes] : descriptors) {
      FinishTag(bytes, id, at++, serial);
      copy.insert(copy.end(), bytes.begin(), bytes.end());
    }
    copy.resize(16 * kSector, 0);
    return copy;
  }
};

// An LVID followed by a terminating descriptor, with `partitions` entries in each table.
inline Bytes Lvis(uint32_t partitions = 2, uint32_t integrity = 1, uint64_t uniqueId = 0x1234,
                  const std::string& implementation = "*Zarv JOVFS", uint8_t format = 0x0C, uint8_t repair = 0x02,
                  uint8_t state = 1, uint16_t serial = kSerial) {
  Bytes lvid = Sector();
  PutBytes(lvid, 16, Timestamp{}.Encode());
  Put32(lvid, 28, integrity);
  Put64(lvid, 40, uniqueId);
  Put32(lvid, 72, partitions);
  Put32(lvid, 76, 46);
  for (uint32_t i = 0; i < partitions; ++i) Put32(lvid, 80 + 4 * i, 100 + i);
  const size_t use = 80 + 8 * partitions;
  PutBytes(lvid, use, Identifier(implementation, {{24, 6}, {26, format}, {27, repair}, {28, state}}));
  Put16(lvid, use + 40, 0x0250);  // minimum read, minimum and maximum write revision
  Put16(lvid, use + 42, 0x0260);
  Put16(lvid, use + 44, 0x0260);
  FinishTag(lvid, 9, kLvis, serial);
  Bytes td = Sector();
  FinishTag(td, 8, kLvis + 1, serial);
  return Concat({lvid, td});
}

}  // namespace vol

// A drive whose write-once cartridge has, on the disc in `slot`, the sectors laid down before the
// unit opens it.
class VolumeFixture : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    // Only the lines of levels E, I and W: the log queue holds 16 lines and drops the rest under load.
    RestartLog(1);
    vcb_->MaxWriteMetaRetry = 3;
  }

  void Lay(uint32_t lsn, const vol::Bytes& bytes) { laid_[lsn] = bytes; }

  // The local-cache folder, where file-backed metadata images are made.
  void UseLocalCacheFolder() {
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache" / "LocalCacheFile");
  }

  void MakeLaidDrive(uint8_t medium = 0xF1, int slot = 0) {
    const std::string name = "c" + std::to_string(made_);
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(medium), "SN-" + name);
    {
      jov::emu::Cartridge cartridge(path);
      auto disc = cartridge.OpenDisc(static_cast<uint32_t>(slot));
      uint32_t end = 0;
      for (const auto& [lsn, bytes] : laid_) {
        ASSERT_TRUE(disc->WriteSectors(lsn, bytes));
        end = std::max<uint32_t>(end, lsn + static_cast<uint32_t>(bytes.size() / vol::kSector));
      }
      // One open track over the disc, recorded up to the end of the last laid cluster.
      disc->state().tracks = {{0, disc->capacity(), (end + 31) & ~31u, false}};
      disc->state().status = jov::emu::DiscStatus::kIncomplete;
      ASSERT_TRUE(disc->Synchronize());
    }
    jov::emu::UnitConfig config;
    config.name = "unit" + std::to_string(made_++);
    config.driveType = 12;
    config.serial = "ZV000042";
    config.cartridge = name;
    config.slot = slot;
    OpenEmulatedUnit(config, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 12;
    vcb_->MountInfo.MediumType = medium;
    vcb_->SlotNumber = vcb_->LastWrittenSlot = static_cast<ULONG>(slot);
    drive_->ClearJournal();
  }

  // The sectors of the disc in the drive as the unit now reads them.
  vol::Bytes ReadBack(uint32_t lsn, uint32_t sectors) {
    vol::Bytes bytes(sectors * vol::kSector);
    EXPECT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, bytes.data(), lsn, sectors, TRUE, 0, FALSE),
              STATUS_SUCCESS);
    return bytes;
  }

  std::vector<std::string> LogMessages() { return Messages(StopLog()); }

  std::map<uint32_t, vol::Bytes> laid_;
};
