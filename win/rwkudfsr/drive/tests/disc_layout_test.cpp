// The medium information refresh, the disc layout readers and the maintenance update count, over the
// storage device and an emulated unit.
#include <gmock/gmock.h>

#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

class DiscLayoutTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    ResetStandIns();
    buffer_.Allocate(KPOOL_NONPAGED, YMFS_DI_SIZE, jov::PoolTag("MqDF"));
  }
  void TearDown() override {
    buffer_.Free();
    DriveFixture::TearDown();
  }
  void MakeRewritable(uint8_t medium, ULONG lastWritten = 1, int slotInDrive = 0) {
    MakeDrive(12, medium, slotInDrive);
    vcb_->TotalNumberOfDiscs = 12;
    vcb_->IsREMedium = TRUE;
    vcb_->LastWrittenSlot = lastWritten;
    vcb_->LwDiscLayoutSlot = vcb_->MiRds8Slot = 0xFFFF;
  }
  struct Layout {
    ULONG l0 = 0xAAAAAAAA, unused = 0xAAAAAAAA, l1Lsn = 0xAAAAAAAA, l1Psn = 0xAAAAAAAA;
    ULONG l1End = 0xAAAAAAAA, l2Lsn = 0xAAAAAAAA, l2Psn = 0xAAAAAAAA;
  };
  NTSTATUS Read(Layout& l, BOOLEAN force = FALSE) {
    return YmfsGetDiscLayout(&irpContext_, vcb_.get(), &buffer_, &l.l0, &l.unused, &l.l1Lsn, &l.l1Psn, force);
  }
  NTSTATUS ReadTL(Layout& l, BOOLEAN force = FALSE) {
    return YmfsGetDiscLayoutTLRE(&irpContext_, vcb_.get(), &buffer_, &l.l0, &l.unused, &l.l1Lsn, &l.l1Psn, &l.l1End,
                                 &l.l2Lsn, &l.l2Psn, force);
  }
  static void PutBe(UCHAR* p, ULONG v) { YmfsPutBe32(p, v); }

  KPooledBuffer buffer_;
};

TEST_F(DiscLayoutTest, LayersOfTheLastWrittenDisc) {
  struct Case {
    uint8_t medium;
    ULONG l1Lsn;
    ULONG l1Psn;
  } cases[] = {
      // Second layer at half the disc: 24,438,784 / 2 sectors after the first layer's start.
      {0xE4, 0xBA7400, 0x2000000},
      {0xE1, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeRewritable(c.medium);
    Layout l;
    ASSERT_EQ(Read(l), STATUS_SUCCESS);
    EXPECT_EQ(l.l0, 0x100000u);
    EXPECT_EQ(l.l1Lsn, c.l1Lsn);
    EXPECT_EQ(l.l1Psn, c.l1Psn);
    // The DDS and the DI of slot 1, read once and kept for it, after the disc change (whose
    // non-replacement area sends page 20h to a disc with a capacity).
    const auto codes = Opcodes();
    ASSERT_GE(codes.size(), 7u);
    EXPECT_THAT(std::vector<uint8_t>(codes.begin(), codes.begin() + 4), ElementsAreArray<uint8_t>({0xA6, 0xBD, 0x1A, 0x25}));
    EXPECT_THAT(std::vector<uint8_t>(codes.end() - 4, codes.end()), ElementsAreArray<uint8_t>({0x12, 0x00, 0xAD, 0xAD}));
    const auto journal = Journal();
    EXPECT_EQ(journal[journal.size() - 2].cdb[7], 0x08);
    EXPECT_EQ(journal.back().cdb[7], 0x00);
    EXPECT_EQ(journal.back().dataLength, YMFS_DI_SIZE);
    EXPECT_TRUE(vcb_->IsStoredLwRds8 && vcb_->IsStoredLwRds0);
    EXPECT_EQ(vcb_->LwDiscLayoutSlot, 1u);
    drive_->ClearJournal();
    Layout again;
    ASSERT_EQ(Read(again), STATUS_SUCCESS);
    EXPECT_EQ(again.l1Psn, c.l1Psn);
    EXPECT_TRUE(Opcodes().empty());
  }
}

TEST_F(DiscLayoutTest, ThreeLayerLayout) {
  MakeRewritable(0xE6);
  Layout l;
  ASSERT_EQ(ReadTL(l), STATUS_SUCCESS);
  EXPECT_EQ(l.l0, 0x100000u);
  EXPECT_EQ(l.l1Lsn, 0xF89C00u);
  EXPECT_EQ(l.l1Psn, 0x2F76400u);
  EXPECT_EQ(l.l1End, 0x3EFFFFFu);
  EXPECT_EQ(l.l2Lsn, 0xF89C00u - 0x2F76400u + 0x3F00000u);
  EXPECT_EQ(l.l2Psn, 0x4100000u);
  EXPECT_EQ(Journal().back().dataLength, YMFS_TL_DDS_SIZE);
  EXPECT_TRUE(vcb_->IsStoredLwRds8);
}

TEST_F(DiscLayoutTest, CopiesFromTheManagementCacheServeUnlessForced) {
  MakeRewritable(0xE4, 1, 1);
  vcb_->IsUseMediaInfo = TRUE;
  vcb_->IsStoredMiRds8 = vcb_->IsStoredMiRds0 = TRUE;
  vcb_->MiRds8Slot = 1;
  PutBe(vcb_->MiRds8 + 0x24, 0x30000);
  PutBe(vcb_->MiRds8 + 0x2C, 2);  // Q
  PutBe(vcb_->MiRds8 + 0x30, 1);  // P
  // A DI whose second unit is not unit 1: the defaults S, U, L hold.
  const UCHAR di[] = {'D', 'I'};
  std::memcpy(vcb_->MiRds0 + 4, di, 2);
  std::memcpy(vcb_->MiRds0 + 0x74, di, 2);
  vcb_->MiRds0[0x79] = 2;
  Layout l;
  ASSERT_EQ(Read(l), STATUS_SUCCESS);
  EXPECT_EQ(l.l0, 0x30000u);
  EXPECT_EQ(l.l1Lsn, (0x17B44Au - 4 * 3 - 0x20000u) * 8 + 16);
  EXPECT_EQ(l.l1Psn, (4 * 1 + 0x26B180u) * 8);
  EXPECT_TRUE(Opcodes().empty());
  EXPECT_FALSE(vcb_->IsStoredLwRds8);

  ASSERT_EQ(Read(l, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(l.l0, 0x100000u);
  const auto codes = Opcodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xAD), 2);
}

TEST_F(DiscLayoutTest, OtherDrivesHaveNoLayoutAndFailuresAreReturned) {
  MakeRewritable(0xE4);
  vcb_->DriveType = 4;
  Layout l;
  EXPECT_EQ(Read(l), STATUS_SUCCESS);
  EXPECT_EQ(l.l0, 0xAAAAAAAAu);
  EXPECT_EQ(l.l1Psn, 0xAAAAAAAAu);
  EXPECT_TRUE(Opcodes().empty());

  vcb_->DriveType = 12;
  FailCommand(0xAD, 5, 0x24, 0);
  EXPECT_EQ(Read(l), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(l.l0, 0xAAAAAAAAu);
  EXPECT_FALSE(vcb_->IsStoredLwRds8);
  EXPECT_THAT(Messages(StopLog()), Contains("E Function returns error.  Value is C0000185"));
}

TEST_F(DiscLayoutTest, MediaInformationOfAWriteOnceDiscIsAskedOfTheDrive) {
  MakeDrive(12, 0xF2, 0);
  vcb_->TotalNumberOfDiscs = 11;
  // One open track, and a second one reserved from sector 10000h: tracks 1 and 2 exist.
  FormatWriteOnce();
  const UCHAR reserveTrack[12] = {0x53, 0x01, 0x00, 0x01, 0x00, 0x00};
  ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, reserveTrack, sizeof(reserveTrack), SCSI_IOCTL_DATA_UNSPECIFIED,
                               nullptr, 0, 60, nullptr, nullptr),
            STATUS_SUCCESS);
  drive_->ClearJournal();
  // Copies of the last written disc do not stop a refresh.
  vcb_->IsStoredLwRdi0 = vcb_->IsStoredLwOrd = TRUE;
  ASSERT_EQ(RwkfsrGetMediaInfo(&irpContext_, vcb_.get(), nullptr), STATUS_SUCCESS);
  EXPECT_THAT(Opcodes(), ElementsAreArray<uint8_t>({0x51, 0x51, 0x52, 0x52, 0xD5}));
  EXPECT_EQ(Journal()[3].cdb[5], 2);

  struct Case {
    int opcode;
    const char* line;
    size_t commands;
  } cases[] = {
      {0x51, "E Failed to ReadDiscInformation. Status=C0000185", 1},
      {0x52, "E Failed to ReadTrackInformation. Status=C0000185", 3},
      {0xD5, "E Failed to OPC Resource Data. Status=C0000185", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    drive_->ClearJournal();
    FailCommand(c.opcode, 3, 0x11, 0);
    EXPECT_EQ(RwkfsrGetMediaInfo(&irpContext_, vcb_.get(), nullptr), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(Opcodes().size(), c.commands);
    drive_->ClearFaults();
  }
  const auto messages = Messages(StopLog());
  for (const Case& c : cases) EXPECT_THAT(messages, Contains(c.line));
}

TEST_F(DiscLayoutTest, MainteChangeUpdateCountGoesToItsSlotWithWritesEnabled) {
  MakeDrive(12, 0xF2, 0);
  vcb_->TotalNumberOfDiscs = 11;
  vcb_->IsStoredLwRds8 = TRUE;
  ASSERT_EQ(RwkfsrMainteChangeUpdateCount(&irpContext_, vcb_.get(), 3), STATUS_SUCCESS);
  const auto codes = Opcodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 0xA6);
  EXPECT_THAT(codes, Contains(0xC8));
  EXPECT_EQ(Journal().back().cdb[0], 0xC6);
  EXPECT_EQ(Journal().back().cdb[1], 0x12);
  EXPECT_EQ(Journal().back().slot, 3);
  EXPECT_FALSE(vcb_->IsStoredLwRds8);

  drive_->ClearJournal();
  FailCommand(0xA6, 5, 0x21, 0x01);
  EXPECT_EQ(RwkfsrMainteChangeUpdateCount(&irpContext_, vcb_.get(), 5), STATUS_IO_DEVICE_ERROR);
  EXPECT_THAT(Opcodes(), ElementsAreArray<uint8_t>({0xA6}));
  EXPECT_EQ(RwkfsrMainteChangeUpdateCount(&irpContext_, nullptr, 5), STATUS_INVALID_PARAMETER);
  const auto messages = Messages(StopLog());
  EXPECT_THAT(messages, Contains("E disc change error. Status=C0000185"));
  EXPECT_THAT(messages,
              Contains("E YmfsPerformScsiCmd(SCSIOP_MAINTE_CHANGE_UPDATE_COUNT) error. Status[0xC0000185]"));
}

}  // namespace
