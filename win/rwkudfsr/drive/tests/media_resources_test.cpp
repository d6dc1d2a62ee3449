// The media resource check and the track record. The drive's own answers cover the main road and its
// failures; the worn-out limits and the track sizes come from the management-cache copies (Mi) and the
// Lw copies, which the readers serve exactly as a drive answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testing/drive_fixture.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"

namespace {

void Put32(UCHAR* at, ULONG v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<UCHAR>(v >> (24 - 8 * i));
}

class MediaResourcesTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    MakeLastWrittenDisc();
  }

  // The management-cache answers of the last written disc.
  void CacheAnswers(ULONG slot, UCHAR discStatus, ULONG freeBlocks, ULONG mapEntries, ULONG updates, USHORT opc) {
    vcb_->LastWrittenSlot = slot;
    vcb_->MiTrackInfoSlot = slot;
    vcb_->IsUseMediaInfo = 1;
    vcb_->IsStoredMiRdi0 = vcb_->IsStoredMiRdi2 = vcb_->IsStoredMiTrackInfo = vcb_->IsStoredMiOrd = 1;
    vcb_->MiRdi0[2] = discStatus;
    Put32(vcb_->MiRdi2 + 8, mapEntries);
    Put32(vcb_->MiRdi2 + 12, updates);
    std::memset(vcb_->MiTrackInfo, 0, sizeof(vcb_->MiTrackInfo));
    vcb_->MiTrackInfo[7] = 0x01;  // NWA valid
    Put32(vcb_->MiTrackInfo + 16, freeBlocks);
    vcb_->MiOrd[0] = static_cast<UCHAR>(opc >> 8);
    vcb_->MiOrd[1] = static_cast<UCHAR>(opc);
    vcb_->MountInfo.MediumType = 0xE3;  // no end reserve on the free blocks
  }

  struct Result {
    NTSTATUS status;
    UCHAR damage, readOnly, wornOut;
  };
  Result Check(BOOLEAN mount) {
    Result r{0, 0, 0xEE, 0xEE};
    r.status = YmfsrCheckMediaResources(&irpContext_, vcb_.get(), mount, &r.damage, &r.readOnly, &r.wornOut);
    return r;
  }
};

TEST_F(MediaResourcesTest, FreshDiscFromTheDriveCanBeWritten) {
  vcb_->LastWrittenSlot = 0;
  const Result r = Check(FALSE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.readOnly, 0);
  EXPECT_EQ(r.wornOut, 0);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  const auto codes = Opcodes();
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x51, 0x52, 0x51, 0xD5}));
}

TEST_F(MediaResourcesTest, OneResourceBelowItsLimitWearsTheDiscOut) {
  struct Case {
    const char* name;
    ULONG free, map, updates;
    USHORT opc;
    bool wornOut;
  };
  const Case cases[] = {
      {"all above", 0x40000, 257, 101, 9, false},   {"sectors", 0x3FFFF, 257, 101, 9, true},
      {"map entries", 0x40000, 256, 101, 9, true}, {"updates", 0x40000, 257, 100, 9, true},
      {"OPC", 0x40000, 257, 101, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartLog(4);
    vcb_->VolumeStatusReportEnabled = TRUE;
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    vcb_->LastReportedMountInfo = vcb_->MountInfo;
    CacheAnswers(11, 1, c.free, c.map, c.updates, c.opc);  // the last disc of twelve
    const Result r = Check(FALSE);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.wornOut, c.wornOut);
    EXPECT_EQ(r.readOnly, c.wornOut);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.wornOut ? 0x800u : 0u);
    EXPECT_EQ(StatusReports(StopLogText()), c.wornOut ? 1u : 0u);
  }
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(MediaResourcesTest, WornOutDiscBeforeTheLastOnlyReportsIt) {
  CacheAnswers(3, 1, 0x40000, 257, 101, 8);
  const Result r = Check(TRUE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.wornOut, 1);
  EXPECT_EQ(r.readOnly, 0);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
}

TEST_F(MediaResourcesTest, FinalizedWornOutLastDiscKeepsOnlyTheFinalizedReason) {
  CacheAnswers(11, 2, 0, 0, 0, 0);
  const Result r = Check(FALSE);
  EXPECT_EQ(r.wornOut, 1);
  EXPECT_EQ(r.readOnly, 1);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x1000u);
  EXPECT_TRUE(StandInCalls::calls.empty());
  EXPECT_TRUE(Has(Messages(StopLog()), "I Finalized Media. Do Read Only Mount."));
}

TEST_F(MediaResourcesTest, FailuresEndTheCheckOutsideTheMountAndRestrictItDuringTheMount) {
  struct Case {
    const char* name;
    int opcode;
    ULONG protect;  // during the mount
    const char* outside;
  };
  const Case cases[] = {
      {"disc information", 0x51, 0x100, "E Failed to read disc information with Status C0000185"},
      {"track information", 0x52, 0x100, "E Failed to read track information with Status C0000185"},
      {"OPC resources", 0xD5, 0x80000, "E Failed to read OPC Resource with Status C0000185"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->LastWrittenSlot = 0;
    vcb_->MountInfo = {};
    RwkfsrClearCMCache(&irpContext_, vcb_.get());
    drive_->ClearFaults();
    FailCommand(c.opcode, 3, 0x11, 0, -1);
    RestartLog(1);  // the lines of this check alone, without the detail lines
    Result r = Check(FALSE);
    EXPECT_EQ(r.status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(r.readOnly, 0xEE);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
    EXPECT_TRUE(Has(Messages(StopLog()), c.outside));
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);

    r = Check(TRUE);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.readOnly, 1);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.protect);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000030u);
  }
}

TEST_F(MediaResourcesTest, DamagedTrackIsReportedAlsoOutsideTheMount) {
  CacheAnswers(0, 1, 0x40000, 257, 101, 9);
  vcb_->MiTrackInfo[5] = 0x20;
  Result r = Check(FALSE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.damage, 1);
  EXPECT_EQ(r.readOnly, 0xEE);
  r = Check(TRUE);
  EXPECT_EQ(r.damage, 1);
  EXPECT_EQ(r.readOnly, 1);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x100u);
}

TEST_F(MediaResourcesTest, RewritableDiscCountsWhatIsLeftOfThePartition) {
  vcb_->IsREMedium = 1;
  vcb_->LastWrittenSlot = 0;
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 0x80000;
  struct Case {
    ULONG nwa;
    bool wornOut;
  };
  for (const Case& c : {Case{4096, false}, Case{4096 + 0x80000 - 0x3FFFF, true}, Case{4096 + 0x90000, true}}) {
    SCOPED_TRACE(c.nwa);
    vcb_->NWA = c.nwa;
    const Result r = Check(FALSE);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.wornOut, c.wornOut);
  }
  EXPECT_TRUE(Opcodes().empty());
  UCHAR damage = 0;
  EXPECT_EQ(YmfsrCheckMediaResources(&irpContext_, nullptr, FALSE, &damage, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

class TrackRecordTest : public MediaResourcesTest {
 protected:
  void SetUp() override {
    MediaResourcesTest::SetUp();
    vcb_->LastWrittenSlot = 0;
    vcb_->TotalNumberOfDiscs = 12;
    vcb_->TrackCount = 1;
  }
  // Lw copies of tracks 1 and 2 of the last written disc.
  void Tracks(ULONG nwa, ULONG size1, ULONG start1 = 0, ULONG size2 = 0) {
    for (UCHAR* answer : {vcb_->LwTrackInfo, vcb_->LwTrackInfo1}) std::memset(answer, 0, 48);
    vcb_->LwTrackInfo[7] = 0x01;
    Put32(vcb_->LwTrackInfo + 8, start1);
    Put32(vcb_->LwTrackInfo + 12, nwa);
    Put32(vcb_->LwTrackInfo + 24, size1);
    Put32(vcb_->LwTrackInfo1 + 24, size2);
    vcb_->IsStoredLwTrackInfo = vcb_->IsStoredLwTrackInfo1 = 1;
    vcb_->LwTrackInfoSlot = 0;
  }
  NTSTATUS Record(ULONG length = sizeof(RWKFS_TRACK_INFORMATION)) {
    info_ = {77, 77, 77, 77};
    returned_ = 99;
    return YmfsrGetTrackInfomation(&irpContext_, vcb_.get(), &info_, length, &returned_);
  }
  RWKFS_TRACK_INFORMATION info_{};
  ULONG returned_ = 0;
};

TEST_F(TrackRecordTest, BufferSizes) {
  EXPECT_EQ(YmfsrGetTrackInfomation(&irpContext_, vcb_.get(), nullptr, 16, &returned_), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(returned_, 0u);
  EXPECT_EQ(Record(3), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned_, 0u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 77u);
  EXPECT_EQ(Record(12), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned_, 4u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 1u);
  EXPECT_EQ(info_.TrackId, 77u);
}

TEST_F(TrackRecordTest, WriteOnceTracks) {
  constexpr ULONG kTotal = 100000;
  constexpr ULONG kBlocks = kTotal - 2560 - 4096;
  struct Case {
    const char* name;
    ULONG nwa;
    ULONG finalized;
    ULONG tracks;
    NTSTATUS status;
    RWKFS_TRACK_INFORMATION expected;
    ULONG returned;
  };
  const Case cases[] = {
      {"one track", 5000, 0, 1, STATUS_SUCCESS, {77, 0, 904, kBlocks}, 16},
      {"address at the blocks", kBlocks, 0, 1, STATUS_SUCCESS, {77, 0, kBlocks - 4096, kBlocks}, 16},
      {"address past the blocks", kBlocks + 1, 0, 1, STATUS_SUCCESS, {77, 0, kBlocks, kBlocks}, 16},
      {"finalized", 100, 0x1000, 1, STATUS_SUCCESS, {77, 0, 0, kBlocks}, 16},
      {"address in the lead-in", 4095, 0, 1, STATUS_UNSUCCESSFUL, {1, 77, 77, 77}, 4},
      {"two tracks", 5000, 0, 2, STATUS_SUCCESS, {12, 0, 904, kBlocks + 30000}, 16},
  };
  vcb_->MountInfo.MediumType = 0xF2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->MountInfo.WriteProtectReasonFlags = c.finalized;
    vcb_->TrackCount = c.tracks;
    Tracks(c.nwa, kTotal, 0, 30000);
    EXPECT_EQ(Record(), c.status);
    EXPECT_EQ(returned_, c.returned);
    EXPECT_EQ(info_.MaxCreatableTrackCount, c.expected.MaxCreatableTrackCount);
    EXPECT_EQ(info_.TrackId, c.expected.TrackId);
    EXPECT_EQ(info_.NextWritableBlockOffset, c.expected.NextWritableBlockOffset);
    EXPECT_EQ(info_.NumberOfBlocks, c.expected.NumberOfBlocks);
  }
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(TrackRecordTest, ImpossibleLayoutsAndDriveFailuresGiveTheCountAlone) {
  RestartLog(1);
  vcb_->MountInfo.MediumType = 0xF2;
  Tracks(5000, 4000, 0);  // the track ends inside the lead-in
  EXPECT_EQ(Record(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(returned_, 4u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 1u);

  // The drive's own answer: nothing written yet, so the address lies in the lead-in.
  RwkfsrClearCMCache(&irpContext_, vcb_.get());
  EXPECT_EQ(Record(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{0x52});

  // A third track the disc does not have.
  vcb_->TrackCount = 3;
  Tracks(5000, 100000);
  EXPECT_EQ(Record(), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(returned_, 4u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 1u);
  const auto messages = Messages(StopLog());
  EXPECT_TRUE(Has(messages, "E UDF parition size is invalid value LogicalTrackStartAddr:0x0 Track1 size:4000"));
  EXPECT_TRUE(Has(messages, "E NWA is invalid value [0]"));
  EXPECT_TRUE(Has(messages, "E Faild To Read Track with C0000185"));
}

TEST_F(TrackRecordTest, RewritableDisc) {
  vcb_->IsREMedium = 1;
  vcb_->MountInfo.MediumType = 0xE2;
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 100000;
  // The defect map: RUBs 157 to 187 (LSN 5024 to 6015) defective.
  KSpaceBitmap& defects = vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_DEFECT];
  ASSERT_TRUE(defects.InitalizeAllUnalllocatedForUSB(0, 0x200000));
  struct Case {
    const char* name;
    ULONG nwa;
    bool defective;
    NTSTATUS status;
    ULONG nwaAfter;
    RWKFS_TRACK_INFORMATION expected;
    ULONG returned;
  };
  const Case cases[] = {
      {"rounded up", 5000, false, STATUS_SUCCESS, 5024, {12, 0, 928, 100000}, 16},
      {"moved past a defect", 5000, true, STATUS_SUCCESS, 6016, {12, 0, 1920, 100000}, 16},
      {"beyond the partition", 104096, false, STATUS_UNSUCCESSFUL, 104096, {77, 77, 77, 77}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->NWA = c.nwa;
    if (c.defective) ASSERT_TRUE(defects.PopSpace({157, 31}, TRUE));
    EXPECT_EQ(Record(), c.status);
    if (c.defective) ASSERT_TRUE(defects.PoolSpace({157, 31}, TRUE));
    EXPECT_EQ(vcb_->NWA, c.nwaAfter);
    EXPECT_EQ(returned_, c.returned);
    EXPECT_EQ(info_.MaxCreatableTrackCount, c.expected.MaxCreatableTrackCount);
    EXPECT_EQ(info_.NextWritableBlockOffset, c.expected.NextWritableBlockOffset);
    EXPECT_EQ(info_.NumberOfBlocks, c.expected.NumberOfBlocks);
  }
  defects.Release();

  // A volume taken for rewritable whose medium is not: the search refuses it, the record says so.
  vcb_->MountInfo.MediumType = 0xE1;
  vcb_->NWA = 5000;
  EXPECT_EQ(Record(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(returned_, 4u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 1u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  vcb_->MountInfo.MediumType = 0xE2;
  drive_->ClearJournal();

  // A raw rewritable volume without an address reports the disc alone.
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  vcb_->NWA = 0;
  vcb_->LastWrittenSlot = 4;
  EXPECT_EQ(Record(), STATUS_SUCCESS);
  EXPECT_EQ(returned_, 0u);
  EXPECT_EQ(info_.MaxCreatableTrackCount, 0u);
  EXPECT_EQ(info_.TrackId, 4u);
  EXPECT_TRUE(Opcodes().empty());
}

}  // namespace
