// Test support for the writers of the volume structures: a Vcb on a real drive road (storage device
// over an emulated unit) whose write-once disc is formatted and recorded up to sector 1024, so that
// the writers' fixed places (VDS at 288/384, integrity sequence at 320/640) are rewritten as they are
// on a formatted cartridge. The header defines (through testing/stand_ins.h) the stand-ins of the
// routines not built yet: include it in exactly one source of a test program.
#pragma once

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "structures/udf_crc.h"
#include "tracks/drive_io.h"
#include "volume/volume_writers.h"

class VolumeWriterTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    // Only the lines of levels E, I and W: the detail lines of the disk I/O would fill the log's queue.
    RestartLog(1);
    ResetStandIns();
    InitializeListHead(&vcb_->GhostList);
    vcb_->TagSerialNumber = 7;
    const USHORT typeAndZone = 0x1000 | (60 & 0xFFF);
    std::memcpy(vcb_->PvdRecordingTime, &typeAndZone, sizeof(typeAndZone));
    vcb_->MaxWriteMetaRetry = 3;
    vcb_->MaxCMRWRetry = 3;
    vcb_->MaxVolumeInfoWriteSize = 0x10000;
    vcb_->MountInfo.VolumeStatus = 1;
    vcb_->UdfRevision = 0x0260;
  }
  void TearDown() override {
    for (KPooledBuffer* b : {&vcb_->FsCacheLvidsBlock, &vcb_->FsCacheVdsBlock, &vcb_->FsCacheAnchorBlock1,
                             &vcb_->FsCacheAnchorBlock2, &vcb_->PhysicalPartition.VdsBuffers[0],
                             &vcb_->PhysicalPartition.VdsBuffers[1], &vcb_->Metadata.BlockBuffers[0]}) {
      b->Free();
    }
    DriveFixture::TearDown();
  }

  // A formatted write-once disc of the medium in the drive, recorded up to sector 1024, as the last
  // written disc of the slot; the partition as the format lays it out.
  void MakeWriteOnce(uint8_t medium = 0xF2, int slot = 0) {
    MakeDrive(12, medium, slot);
    FormatWriteOnce();
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    std::vector<uint8_t> zeros(1024 * 2048, 0);
    ASSERT_TRUE(drive_->WriteBlocks(0, zeros).Good());
    vcb_->LastWrittenSlot = static_cast<ULONG>(slot);
    vcb_->PhysicalPartition.StartLsn = YMFS_PARTITION_START;
    vcb_->PhysicalPartition.LenSects = static_cast<ULONG>(drive_->discSectors()) - 1 -
                                       YmfsEndReserveSectors(medium) - (YMFS_PARTITION_START - 1);
    vcb_->PhysicalPartition.LvidsLsn = YmfsLvidsLsn(medium);
    vcb_->PhysicalPartition.LvidsSize = YMFS_LVIDS_SIZE;
    vcb_->PhysicalPartition.VdsSize = 0x8000;
    YmfsMakeEntityId(vcb_.get(), vcb_->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
    drive_->ClearJournal();
  }

  // The lines logged since the last call (the log stays open, from then on at the level of the E, I and
  // W lines, so that the detail lines do not fill the log's queue before them).
  std::vector<std::string> Lines() {
    const auto lines = Messages(StopLog());
    StartLog(1);
    return lines;
  }

  // A formatted rewritable disc of the medium in the drive of a unit of type 9.
  void MakeRewritable(uint8_t medium = 0xE2) {
    MakeDrive(9, medium, 0);
    const UCHAR format[6] = {0x04, 0x11};
    UCHAR list[12] = {0, 0x02, 0, 8};
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, format, sizeof(format), SCSI_IOCTL_DATA_OUT, list,
                                 sizeof(list), 180, nullptr, nullptr),
              STATUS_SUCCESS);
    vcb_->IsREMedium = TRUE;
    drive_->ClearJournal();
  }

  // Records the cartridge memory's volume record as a format does, so that the drive answers for it.
  void FormatCartridgeMemory() {
    WriteFormattedCartridgeMemory(&irpContext_, vcb_.get());
    drive_->ClearJournal();
  }

  // The cartridge's next unique ID in the volume's cartridge-memory cache (big-endian there).
  void SetCartridgeUniqueId(ULONG value) {
    CMPutBe32(vcb_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID, value);
  }
  ULONG CartridgeFeLocation() const {
    return CMGetBe32(vcb_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_METADATA_FE_LOCATION);
  }

  std::vector<uint8_t> Sectors(uint32_t lba, uint32_t count = 1) {
    std::vector<uint8_t> data(count * 2048);
    EXPECT_TRUE(drive_->ReadBlocks(lba, data).Good()) << lba;
    return data;
  }
  template <typename T>
  static T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
  static bool Intact(const uint8_t* descriptor, uint16_t tag, uint32_t location) {
    const auto* t = reinterpret_cast<const UdfDescriptorTag*>(descriptor);
    return UdfCheckDescriptorTag(descriptor, 2048) == UdfTagState::Intact && t->TagIdentifier == tag &&
           t->TagLocation == location;
  }
  // Writes (block path or WRITE/WRITE AND VERIFY) in the journal as (lba, sectors).
  std::vector<std::pair<uint32_t, uint32_t>> Writes() const {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& e : Journal()) {
      if (e.opcode() == 0xAA) writes.push_back({YmfsGetBe32(&e.cdb[2]), YmfsGetBe32(&e.cdb[6])});
      if (e.opcode() == 0x2A || e.opcode() == 0x2E) {
        writes.push_back({YmfsGetBe32(&e.cdb[2]), static_cast<uint32_t>(e.cdb[7] << 8 | e.cdb[8])});
      }
    }
    return writes;
  }
  bool Sent(uint8_t opcode) const {
    for (const auto& e : Journal()) {
      if (e.opcode() == opcode) return true;
    }
    return false;
  }
};
