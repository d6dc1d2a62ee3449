// Test support: a rewritable cartridge whose discs 0 to N carry volumes of the automatic format, made
// through a Vcb on the unit's storage device (the cartridge memory gets the format's record and the last
// written slot), with the rollback point of each disc as the disc records it: the metadata file
// entry its sequences name and its file set descriptor.
#pragma once

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "drive/cartridge_memory.h"
#include "emu/drive.h"
#include "format/erase.h"
#include "format/format.h"
#include "metadata_writer/writer_steps.h"
#include "mount/mount_checks.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace rewritable {

constexpr USHORT kFileSetTag = 256;
constexpr ULONG64 kFinalStepDone = ~0ULL;

struct RollbackPoint {
  ULONG metadataEntry;  // LSN of the metadata file's entry
  ULONG fileSet;        // LSN of the file set descriptor
  ULONG64 Pair() const { return static_cast<ULONG64>(metadataEntry) << 32 | fileSet; }
};

// What the formats of the Vcb need besides the drive's target (as a fresh mount has them).
inline void PrepareVcb(PVCB Vcb, PDEVICE_OBJECT Target, ULONG DriveType, UCHAR Medium) {
  Vcb->TargetDeviceObject = Target;
  Vcb->DriveType = DriveType;
  Vcb->MountInfo.MediumType = Medium;
  Vcb->IsREMedium = TRUE;
  Vcb->MaxWriteMetaRetry = 2;
  Vcb->TagSerialNumber = 0xFFFF;
  Vcb->Metadata.ExtSize = 0x10000;
  Vcb->MaxVolumeInfoWriteSize = 0x10000;
}

inline NTSTATUS LoadSlot(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  YmfsLockDriveCommands(Vcb);
  WCHAR name[] = u"test";
  const NTSTATUS status = RwkfsrDiscChangeforVarious(IrpContext, Vcb, Slot, name);
  YmfsUnlockDriveCommands(Vcb);
  return status;
}

inline USHORT TagAt(jov::emu::EmulatedDrive* Drive, ULONG Lsn) {
  std::vector<uint8_t> sector(2048);
  if (!Drive->ReadBlocks(Lsn, sector).Good()) return 0;
  return static_cast<USHORT>(sector[0] | sector[1] << 8);
}

// Drops the Vcb's sequence images, as a fresh mount has none.
inline void ForgetSequences(PVCB Vcb) {
  MvdsCache(Vcb).Free();
  RvdsCache(Vcb).Free();
}

// Reads the anchors and sequences of the disc in the drive into the Vcb.
inline void ParseSequences(PIRP_CONTEXT IrpContext, PVCB Vcb, jov::emu::EmulatedDrive* Drive) {
  auto& partition = Vcb->PhysicalPartition;
  const ULONG sectors = static_cast<ULONG>(Drive->discSectors());
  EXPECT_EQ(RwkfsrParseAVDPRE(IrpContext, Vcb, SLOT_NO_CHANGE, sectors, 0, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrParseVDSRE(IrpContext, Vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize, nullptr, 0, 0,
                             0),
            STATUS_SUCCESS);
}

// The metadata file entry (an LSN) the sequences of the disc in the drive name, read anew.
inline ULONG RecordedMetadataEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, jov::emu::EmulatedDrive* Drive) {
  ForgetSequences(Vcb);
  ParseSequences(IrpContext, Vcb, Drive);
  const ULONG entry = Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.FeRsn;
  ForgetSequences(Vcb);
  return entry;
}

// Points the sequences of disc Slot at the metadata entry Sectors further on, as a flush after its
// rollback point would; the disc of the last written slot goes back into the drive.
inline void MoveMetadataEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, jov::emu::EmulatedDrive* Drive, ULONG Slot,
                              ULONG Sectors) {
  const ULONG last = Vcb->LastWrittenSlot;
  ASSERT_EQ(LoadSlot(IrpContext, Vcb, Slot), STATUS_SUCCESS);
  Vcb->LastWrittenSlot = Slot;
  ParseSequences(IrpContext, Vcb, Drive);
  Vcb->Metadata.FeRsn += Sectors;
  Vcb->Metadata.MirrorFeRsn += Sectors;
  YmfsLockDriveCommands(Vcb);
  const NTSTATUS status = YmfsUpdateVDS(IrpContext, Vcb, YMFS_RE_VDS_LSN, YMFS_VDS_IMAGE_SIZE, TRUE, 0);
  YmfsUnlockDriveCommands(Vcb);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ForgetSequences(Vcb);
  Vcb->LastWrittenSlot = last;
  ASSERT_EQ(LoadSlot(IrpContext, Vcb, last), STATUS_SUCCESS);
}

// Formats discs 0 to Last of the cartridge in the drive (disc 0 loaded) and records Last as its last
// written slot; disc Last stays in the drive. The rollback point of each disc.
inline std::map<ULONG, RollbackPoint> FormatDiscs(PIRP_CONTEXT IrpContext, PVCB Vcb, jov::emu::EmulatedDrive* Drive,
                                                  ULONG Last) {
  std::map<ULONG, RollbackPoint> points;
  for (ULONG slot = 0; slot <= Last; ++slot) {
    if (slot > 0) EXPECT_EQ(LoadSlot(IrpContext, Vcb, slot), STATUS_SUCCESS);
    Vcb->LastWrittenSlot = slot;
    IO_STATUS_BLOCK iosb{};
    UCHAR accepted = 0;
    EXPECT_EQ(RwkfsrAutoFormatRE(IrpContext, Vcb, Vcb->TargetDeviceObject, Vcb->DriveType, &iosb, &accepted, TRUE,
                                 nullptr, nullptr, FALSE),
              STATUS_SUCCESS)
        << slot;
    RollbackPoint point{RecordedMetadataEntry(IrpContext, Vcb, Drive), 0};
    for (ULONG lsn = YMFS_PARTITION_START; lsn < YMFS_PARTITION_START + 512 && !point.fileSet; ++lsn) {
      if (TagAt(Drive, lsn) == kFileSetTag) point.fileSet = lsn;
    }
    EXPECT_NE(point.fileSet, 0u) << slot;
    points[slot] = point;
  }
  EXPECT_EQ(RwkfsrUpdateSlotNumber(IrpContext, Vcb), STATUS_SUCCESS);
  return points;
}

// The last written slot of the cartridge memory (attribute 0D00h).
inline UCHAR CartridgeLastWritten(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR attribute[12] = {};
  EXPECT_EQ(RwkfsrPerformReadAttribute(Vcb, IrpContext, 0, 0x0D00, attribute, sizeof(attribute)), STATUS_SUCCESS);
  return attribute[9];
}

// The back-track record of the cartridge memory, read from the drive.
inline std::pair<USHORT, ULONG64> CartridgeRecord(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  EXPECT_EQ(RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  USHORT code;
  ULONG64 pair;
  std::memcpy(&code, value + CM_1500_BACK_INFO_CODE, sizeof(code));
  std::memcpy(&pair, value + CM_1500_BACK_INFO_VALUE, sizeof(pair));
  return {code, pair};
}

// The slots whose discs got zeros at LSN 0 (the first area of a disc's erase), in order, from the unit's
// journal; FirstSlot is the disc in the drive when the journal starts.
inline std::vector<ULONG> ErasedSlots(const std::vector<jov::emu::JournalEntry>& Journal, ULONG FirstSlot) {
  std::vector<ULONG> slots;
  ULONG slot = FirstSlot;
  for (const auto& e : Journal) {
    if (e.opcode() == 0xA6) slot = e.cdb[8];
    if (e.opcode() != 0x2A) continue;
    const auto& c = e.cdb;
    if ((c[2] | c[3] | c[4] | c[5]) == 0) slots.push_back(slot);
  }
  return slots;
}

}  // namespace rewritable
