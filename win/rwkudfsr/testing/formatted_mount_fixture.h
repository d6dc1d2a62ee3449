// Whole mounts of cartridges that carry a volume this system formatted (testing/formatted_cartridge.h):
// the cartridge laid and held by a unit with the letter E:, the mount's triple, and the unit's reads.
// It brings the mount's stand-ins: include it in exactly one source of a test program.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "testing/edited_cartridge.h"
#include "testing/formatted_cartridge.h"
#include "testing/mount_fixture.h"
#include "testing/stand_ins_mount.h"

using formatted::Bytes;

class FormattedMountFixture : public MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    DispatchStandIns::Reset();
  }

  // A cartridge of the medium carrying the volume (and record, unless empty) in a drive of the type,
  // the volume's disc (or the one of UnitSlot) in the drive, letter E:.
  void MakeFormattedDrive(const formatted::Volume& volume, Bytes record, uint8_t medium = 0xF1,
                          uint32_t driveType = 12, int UnitSlot = -1) {
    const std::string name = NextCartridge();
    auto sectors = volume.Sectors();
    if (edit_) edit_(sectors);
    MakeEditedCartridge(name, medium, [&](jov::emu::Cartridge& cartridge) {
      formatted::LayCartridge(cartridge, volume, record, sectors);
    });
    MakeUnitForCartridge(made_++, name, driveType, UnitSlot < 0 ? static_cast<int>(volume.slot) : UnitSlot, &drive_,
                         &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }
  // The name (and, with "SN-", the medium serial number) of the cartridge the next drive is made with.
  std::string NextCartridge() const { return "f" + std::to_string(made_); }
  static Bytes Record(const formatted::Volume& volume, bool crcGood = true) {
    return formatted::FormatRecord(formatted::kPartitionStart + formatted::kMetaFeRsn, volume.slot, crcGood);
  }

  // Whether the unit read a sector of the range [first, first + count).
  bool ReadAny(uint32_t first, uint32_t count) const {
    for (const auto& e : Journal()) {
      if (e.opcode() != 0x28 && e.opcode() != 0xA8) continue;
      const uint32_t lba = static_cast<uint32_t>(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      const uint32_t blocks = e.dataLength / 2048;
      if (lba < first + count && lba + blocks > first) return true;
    }
    return false;
  }

  std::string Info(PVCB vcb) const {
    char text[96];
    std::snprintf(text, sizeof(text), "(%08X, %08X, %u)", vcb->MountInfo.MountStatus,
                  vcb->MountInfo.WriteProtectReasonFlags, vcb->MountInfo.AccessMode);
    return text;
  }

  // Takes the drive away (its volume, its handle, its letter and its storage device), so that the next
  // MakeFormattedDrive builds another unit.
  void RemoveDrive() {
    ReleaseDrive();
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
  }

  std::function<void(std::map<uint32_t, Bytes>&)> edit_;
};

