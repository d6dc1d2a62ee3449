// A generation-3 write-once cartridge (medium 0xF2) that the driver formats itself: a blank cartridge
// in a generation-3 drive is formatted by the mount of its first open (descriptor sequences at 384 and
// 512, integrity sequence at 640) and mounted writable through the write road's entries. It brings the
// mount's stand-ins: include it in exactly one source of a test program.
#pragma once

#include <string>

#include "testing/write_road_fixture.h"

class Generation3VolumeFixture : public WriteRoadFixture {
 protected:
  static constexpr uint8_t kMedium = 0xF2;
  static constexpr uint32_t kDriveType = 12;

  // A blank cartridge in the drive, formatted and mounted by the first open: its volume, or null. The
  // cleaner never finds it due; the tests flush themselves.
  PVCB MountBlank() {
    MakeCartridgeDrive(kDriveType, kMedium);
    if (Open() != STATUS_SUCCESS) return nullptr;
    PVCB vcb = MountedVcb();
    if (vcb) vcb->ClnVolIvalSec = MAXULONG;
    return vcb;
  }

  // The metadata flushed and closed, the volume dismounted and the cartridge mounted again: the new
  // volume, or null.
  PVCB FlushAndRemount(PVCB vcb) {
    if (FlushVolumeMetadata(vcb) != STATUS_SUCCESS) return nullptr;
    PVCB again = Remount();
    if (again) again->ClnVolIvalSec = MAXULONG;
    nextBlock_ = 0;
    return again;
  }

  // A sector of the disc in the drive as the unit reads it; empty when the unit refuses the read (a
  // sector never written on a write-once disc).
  Bytes DiscSector(uint32_t lba) {
    Bytes sector(2048);
    if (!drive_->ReadBlocks(lba, sector).Good()) return {};
    return sector;
  }
  static uint16_t TagOf(const Bytes& sector) {
    return sector.size() < 2 ? 0 : static_cast<uint16_t>(sector[0] | sector[1] << 8);
  }
};
