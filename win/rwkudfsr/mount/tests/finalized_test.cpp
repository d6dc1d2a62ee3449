// The finalized and finalizing checks of a write-once volume, over a disc laid down sector by sector and
// over the FS-management cache holding the same structures; and the all-erase check, which reads the
// integrity sequence with the mount's own reader and must leave the mounted volume as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "fs_cache/fs_cache.h"
#include "support/driver_pool.h"
#include "mount/mount_checks.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

using vol::Bytes;

constexpr WCHAR kCacheFolder[] = u"\\DosDevices\\C:\\fscache";

Bytes Concat2(const Bytes& a, const Bytes& b) { return vol::Concat({a, b}); }

class FinalizedTest : public VolumeFixture {
 protected:
  void TearDown() override {
    RwkfsrCacheFileClose(vcb_.get());
    if (vcb_->FsCacheFileName.Buffer) MyFreePool(vcb_->FsCacheFileName.Buffer);
    vcb_->FsCacheWriteBuffer.Free();
    VolumeFixture::TearDown();
  }

  // Anchor, both descriptor sequences (the integrity sequence's size as given) and the sequence.
  void LayVolume(const Bytes& lvis, uint32_t lvisSize = 0x10000) {
    laid_.clear();
    vol::Sequence sequence(0);
    vol::Put32(sequence[6], 432, lvisSize);
    sequence[1][58] = 3;  // the largest volume sequence number
    anchor_ = vol::Anchor(256);
    vds_ = Concat2(sequence.Tag(vol::kMvds), sequence.Tag(vol::kRvds));
    // Whole 32-sector blocks: the readers read by block, and never-recorded sectors do not read.
    auto block = [](Bytes bytes) {
      bytes.resize(32 * vol::kSector, 0);
      return bytes;
    };
    Lay(256, block(anchor_));
    Lay(vol::kMvds, vds_);
    Lay(vol::kLvis, block(lvis));
    lvis_ = lvis;
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeLaidDrive();
    vcb_->IsREMedium = 0;
  }

  // The same structures in the medium's FS-management cache.
  void FillCache() {
    if (!vcb_->FsCacheFileHandle) {
      std::memset(vcb_->MediumSerialNumber, ' ', sizeof(vcb_->MediumSerialNumber));
      std::memcpy(vcb_->MediumSerialNumber, "SERIAL0001", 10);
      std::filesystem::create_directories(Drive() / "fscache");
      vcb_->FsCacheWriteBuffer.Allocate(KPOOL_PAGED, FSCACHE_WINDOW, jov::PoolTag("MqTM"));
      ASSERT_EQ(RwkfsrCacheFileOpen(vcb_.get(), TRUE, kCacheFolder), STATUS_SUCCESS);
    }
    Bytes vds(0x10000, 0);
    std::copy(vds_.begin(), vds_.begin() + 16 * vol::kSector, vds.begin());
    std::copy(vds_.begin() + 16 * vol::kSector, vds_.end(), vds.begin() + 0x8000);
    Bytes lvis(0x10000, 0);
    std::copy(lvis_.begin(), lvis_.end(), lvis.begin());
    for (auto [bytes, offset] : {std::pair{&anchor_, YMFS_FS_CACHE_AVDP1}, std::pair{&vds, YMFS_FS_CACHE_VDS},
                                 std::pair{&lvis, YMFS_FS_CACHE_LVIS}}) {
      ASSERT_EQ(RwkfsrFsManagementCacheWrite(vcb_.get(), static_cast<ULONG>(bytes->size()), bytes->data(), offset),
                STATUS_SUCCESS);
    }
  }

  Bytes anchor_, vds_, lvis_;
};

struct Answer {
  NTSTATUS status;
  UCHAR finalized = 0, finalizing = 0;
};

TEST_F(FinalizedTest, FinalizedAndFinalizingFromTheDiscAndTheCache) {
  const Bytes lvid = vol::Lvis(2, 1, 0x1234, "*Zarv JOVFS", 0x0C, 2, 1);
  const Bytes td = Bytes(lvid.begin() + vol::kSector, lvid.end());
  const Bytes firstLvid(lvid.begin(), lvid.begin() + vol::kSector);
  struct Case {
    const char* name;
    Bytes lvis;
    uint32_t lvisSize;
    Answer disc, cache;
  };
  auto state = [](uint8_t s, uint32_t integrity = 1, uint8_t format = 0x0C, uint16_t serial = vol::kSerial,
                  uint32_t partitions = 2) {
    return vol::Lvis(partitions, integrity, 0x1234, "*Zarv JOVFS", format, 2, s, serial);
  };
  constexpr NTSTATUS kRefused = STATUS_UNRECOGNIZED_VOLUME;
  const Case cases[] = {
      {"open", state(1), 0x10000, {STATUS_SUCCESS}, {STATUS_SUCCESS}},
      {"finalizing", state(2), 0x10000, {STATUS_SUCCESS, 0, 1}, {STATUS_SUCCESS, 0, 1}},
      {"finalized", state(3), 0x10000, {STATUS_SUCCESS, 1, 0}, {STATUS_SUCCESS, 1, 0}},
      // The size the descriptor gives is read only as far as the cache keeps the sequence.
      {"size beyond what is kept", state(3), 0xFFFFF800, {STATUS_SUCCESS, 1, 0}, {STATUS_SUCCESS, 1, 0}},
      {"size below a sector", state(3), 100, {kRefused}, {kRefused}},
      {"closed volume of a later writer", state(3, 1, 13), 0x10000, {STATUS_SUCCESS, 1, 0}, {STATUS_SUCCESS, 1, 0}},
      {"open volume of a later writer", state(3, 0, 13), 0x10000, {kRefused}, {STATUS_SUCCESS, 1, 0}},
      {"serial of another format", state(3, 1, 0x0C, 9), 0x10000, {kRefused}, {STATUS_SUCCESS, 1, 0}},
      {"integrity type 2", state(3, 2), 0x10000, {kRefused}, {STATUS_SUCCESS, 1, 0}},
      {"one partition", state(3, 1, 0x0C, vol::kSerial, 1), 0x10000, {kRefused}, {kRefused}},
      {"no terminating descriptor", firstLvid, 0x10000, {kRefused}, {kRefused}},
      {"two integrity descriptors", vol::Concat({firstLvid, firstLvid, td}), 0x10000, {kRefused}, {kRefused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayVolume(c.lvis, c.lvisSize);
    // One reader's answer against the expected one.
    auto check = [&](decltype(&RwkfsrIsLVIDFinalizedForLWDSWO) reader, const Answer& expected) {
      UCHAR finalized = 9, maxVsn = 0;
      EXPECT_EQ(reader(&irpContext_, vcb_.get(), vol::kVolumeSectors, &finalized, &maxVsn), expected.status);
      if (!NT_SUCCESS(expected.status)) return;
      EXPECT_EQ(finalized, expected.finalized);
      EXPECT_EQ(maxVsn, 3);
    };
    check(RwkfsrIsLVIDFinalizedForLWDSWO, c.disc);
    UCHAR either = 0;
    EXPECT_EQ(RwkfsrIsFinalizedOrFinalizingDisc(&irpContext_, vcb_.get(), vol::kVolumeSectors, &either), c.disc.status);
    EXPECT_EQ(either, c.disc.finalized || c.disc.finalizing);
    for (const auto& e : Journal()) {
      if (e.opcode() == 0x28) EXPECT_LE(e.cdb[7] << 8 | e.cdb[8], 32);  // no read beyond 64 KiB
    }

    FillCache();
    check(RwkfsrIsLVIDFinalizedFromFSCache, c.cache);
    ULONG lsn = 0, size = 0;
    USHORT serial = 0;
    UCHAR finalizing = 9;
    if (NT_SUCCESS(c.cache.status)) {
      ASSERT_EQ(RwkfsrReadAVDPFromFSCache(&irpContext_, vcb_.get(), 0, nullptr, nullptr, nullptr, &serial),
                STATUS_SUCCESS);
      ASSERT_EQ(RwkfsrReadVDSFromFSCache(&irpContext_, vcb_.get(), 0, 0, 16 * vol::kSector, &lsn, &size, nullptr),
                STATUS_SUCCESS);
      EXPECT_EQ(lsn, vol::kLvis);
      EXPECT_EQ(RwkfsrReadLVIDSFromFSCache(&irpContext_, vcb_.get(), lsn, size, serial, nullptr, &finalizing),
                STATUS_SUCCESS);
      EXPECT_EQ(finalizing, c.cache.finalizing);
    }
    EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);  // the readers change nothing in the volume
    RwkfsrCacheFileClose(vcb_.get());
  }
}

// The disc readers answer only for a write-once medium; the cache readers mark the volume raw when the
// cache cannot be read.
TEST_F(FinalizedTest, WrongMediumAndMissingCache) {
  LayVolume(vol::Lvis());
  vcb_->IsREMedium = 1;
  vcb_->MountInfo.MediumType = 0xE4;
  UCHAR finalized = 9;
  EXPECT_EQ(RwkfsrIsLVIDFinalizedForLWDSWO(&irpContext_, vcb_.get(), vol::kVolumeSectors, &finalized, nullptr),
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  vcb_->MountInfo = {};
  vcb_->IsREMedium = 0;
  vcb_->MountInfo.MediumType = 0xF1;
  EXPECT_EQ(RwkfsrIsLVIDFinalizedFromFSCache(&irpContext_, vcb_.get(), vol::kVolumeSectors, &finalized, nullptr),
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// A size below one block reads the second anchor from the disc's start, never below it.
TEST_F(FinalizedTest, VolumeSizesBelowOneBlock) {
  LayVolume(vol::Lvis(2, 1, 0x1234, "*Zarv JOVFS", 0x0C, 2, 3));
  for (ULONG sectors : {0u, 1u, 20u}) {
    drive_->ClearJournal();
    UCHAR finalized = 9;
    EXPECT_EQ(RwkfsrIsLVIDFinalizedForLWDSWO(&irpContext_, vcb_.get(), sectors, &finalized, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(finalized, 1);
    for (const auto& e : Journal()) {
      if (e.opcode() == 0x28) EXPECT_LT(YmfsGetBe32(e.cdb.data() + 2), vol::kLvis + 32) << sectors;
    }
  }
}

// A Vcb of a mounted volume, its fields set to values no integrity sequence gives.
void MountedState(PVCB vcb) {
  vcb->MountInfo.VolumeStatus = 0x20;
  vcb->MountInfo.MountStatus = 0x33;
  vcb->MountInfo.WriteProtectReasonFlags = RWKFS_WRITE_PROTECT_ROLLBACK_OVERRIDABLE;
  vcb->PhysicalPartition.LvidLsn = 4444;
  vcb->PhysicalPartition.LvidsLsn = vol::kLvis;
  vcb->PhysicalPartition.LvidsSize = 0x10000;
  vcb->FileUniqueID = 0x7777;
  vcb->FileCounts = 11, vcb->DirCounts = 12, vcb->StreamFileCounts = 13, vcb->StreamDirCounts = 14;
  vcb->UncountedFileCounts = 15;
  vcb->UdfRevision = 0x0201;
  std::memset(vcb->ImplementationIdentifier, 0x5A, sizeof(vcb->ImplementationIdentifier));
  vcb->IsolatedVolume = 1;
  vcb->LvidInfo.Integrity = 1;
  vcb->VolTypeInfo = 0x02;
  vcb->TagSerialNumber = vol::kSerial;
}

TEST_F(FinalizedTest, AllEraseCheckLeavesTheMountedVolumeAsItWas) {
  Bytes unreadable = vol::Lvis();
  unreadable[4] ^= 0xFF;  // the integrity descriptor's tag checksum
  struct Case {
    const char* name;
    Bytes lvis;
    NTSTATUS status;
    UCHAR rollbackStatus = 0;  // a volume mounted at a rollback point: its mount's volume status
  };
  const Bytes open = vol::Lvis(2, 1, 0x99, "*Zarv JOVFS", 0x0C, 2, 1);
  const Case cases[] = {
      {"open volume", open, STATUS_SUCCESS},
      {"finalized volume", vol::Lvis(2, 1, 0x99, "*Zarv JOVFS", 0x0C, 2, 3), STATUS_UNSUCCESSFUL},
      // Slot 0 holds the last written disc here: its sequence cannot be read and no other disc can
      // tell, so the erase or rollback may go on.
      {"sequence of slot 0 unreadable", unreadable, STATUS_SUCCESS},
      // At a rollback point the open sequence counts together with the point's state (5 or 7).
      {"rollback point previewed", open, STATUS_SUCCESS, 0x84},
      {"rollback point of the search", open, STATUS_SUCCESS, 0x85},
      {"rollback point merged", open, STATUS_SUCCESS, 0x86},
      {"rollback mode without a point's state", open, STATUS_UNSUCCESSFUL, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayVolume(c.lvis);
    MountedState(vcb_.get());
    vcb_->RollbackMode = c.rollbackStatus != 0;
    if (c.rollbackStatus) vcb_->MountInfo.VolumeStatus = c.rollbackStatus;
    VCB before;
    std::memcpy(static_cast<void*>(&before), vcb_.get(), sizeof(VCB));
    const NTSTATUS status = RwkfsrIsFinalizedForAllEraseAndRollBack(&irpContext_, vcb_.get(), target_);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(status, STATUS_SUCCESS);
    } else {
      EXPECT_FALSE(NT_SUCCESS(status)) << std::hex << status;
    }
    EXPECT_EQ(std::memcmp(&vcb_->MountInfo, &before.MountInfo, sizeof(before.MountInfo)), 0);
    EXPECT_EQ(std::memcmp(&vcb_->LvidInfo, &before.LvidInfo, sizeof(before.LvidInfo)), 0);
    EXPECT_EQ(vcb_->PhysicalPartition.LvidLsn, 4444u);
    EXPECT_EQ(vcb_->FileUniqueID, 0x7777u);
    EXPECT_EQ(vcb_->FileCounts + vcb_->DirCounts + vcb_->StreamFileCounts + vcb_->StreamDirCounts +
                  vcb_->UncountedFileCounts,
              65u);
    EXPECT_EQ(vcb_->DirCounts, 12u);
    EXPECT_EQ(vcb_->UdfRevision, 0x0201);
    EXPECT_EQ(std::memcmp(vcb_->ImplementationIdentifier, before.ImplementationIdentifier,
                          sizeof(before.ImplementationIdentifier)),
              0);
    EXPECT_EQ(vcb_->IsolatedVolume, 1);
    EXPECT_EQ(vcb_->InhibitAlarm, 0);
    EXPECT_EQ(Alarms(LogMessages()), 0u);
    StartLog(1);
    for (const auto& e : Journal()) EXPECT_NE(e.opcode(), 0x2A);
  }
}

}  // namespace
