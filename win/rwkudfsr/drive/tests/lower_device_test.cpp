// The disk read on a work item, the flush of the lower device and the defect status query, over the
// storage device and an emulated unit.
#include <gmock/gmock.h>

#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;

namespace {

// A pass-through device above the unit's storage device that notes the thread each read request is
// sent on.
struct ReadWatch {
  static inline PDEVICE_OBJECT lower = nullptr;
  static inline std::vector<PKTHREAD> threads;
  static NTSTATUS Read(PDEVICE_OBJECT, PIRP Irp) {
    threads.push_back(KeGetCurrentThread());
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(lower, Irp);
  }
};

class LowerDeviceTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    ResetStandIns();
  }
  // A formatted write-once disc in slot 0 whose first `sectors` sectors hold the byte 0x5A.
  void MakeRecordedDisc(uint32_t sectors) {
    MakeDrive(12, 0xF2, 0);
    FormatWriteOnce();
    if (sectors) {
      std::vector<uint8_t> data(sectors * 2048, 0x5A);
      ASSERT_EQ(drive_->WriteBlocks(0, data).status, 0);
    }
    drive_->ClearJournal();
  }
};

TEST_F(LowerDeviceTest, TheDiskReadRunsOnAWorkerAndHandsBackItsStatus) {
  MakeRecordedDisc(32);
  std::vector<UCHAR> buffer(32 * 2048);
  PDEVICE_OBJECT watch = nullptr;
  ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &watch), STATUS_SUCCESS);
  watch->StackSize = static_cast<CCHAR>(target_->StackSize + 1);
  driver_->MajorFunction[IRP_MJ_READ] = ReadWatch::Read;
  ReadWatch::lower = target_;
  ReadWatch::threads.clear();
  vcb_->TargetDeviceObject = watch;
  ASSERT_EQ(RwkfsrPerformDiskReadUseWorkItem(&irpContext_, vcb_.get(), buffer.data(), 0, 32, TRUE, 0, FALSE),
            STATUS_SUCCESS);
  // One read of the 32 sectors, the disc staying as it is, sent by the worker.
  EXPECT_THAT(Opcodes(), ElementsAreArray<uint8_t>({0xA8}));
  EXPECT_EQ(YmfsGetBe32(&Journal()[0].cdb[2]), 0u);
  EXPECT_EQ(YmfsGetBe32(&Journal()[0].cdb[6]), 32u);
  ASSERT_EQ(ReadWatch::threads.size(), 1u);
  EXPECT_NE(ReadWatch::threads[0], KeGetCurrentThread());
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer.back(), 0x5A);

  // A read that raises (errors not returned) still wakes its caller with the status.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = 4;
  drive_->AddFault(fault);
  EXPECT_FALSE(NT_SUCCESS(
      RwkfsrPerformDiskReadUseWorkItem(&irpContext_, vcb_.get(), buffer.data(), 0, 32, FALSE, 0, FALSE)));
}

TEST_F(LowerDeviceTest, TheFlushReachesTheDrive) {
  MakeRecordedDisc(0);
  EXPECT_EQ(RwkfsrPerformFlushBuffers(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_THAT(Opcodes(), Contains(0x35));
  FailCommand(0x35, 3, 0x0C, 0);
  EXPECT_FALSE(NT_SUCCESS(RwkfsrPerformFlushBuffers(&irpContext_, vcb_.get())));
  const auto messages = Messages(StopLog());
  bool logged = false;
  for (const auto& m : messages) logged |= m.rfind("E IRP_MJ_FLUSH_BUFFERS error ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(LowerDeviceTest, TheDefectStatusQueryFindsTheFirstUnrecordedBlock) {
  MakeRecordedDisc(64);
  struct Case {
    ULONG start;
    ULONG result;
  } cases[] = {{0, 64}, {10, 64}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    drive_->ClearJournal();
    ULONG start = c.start, result = 0;
    ASSERT_EQ(RwkfsrGetPerformance(&irpContext_, vcb_.get(), &start, &result), STATUS_SUCCESS);
    EXPECT_EQ(result, c.result);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].opcode(), 0xAC);
    EXPECT_EQ(YmfsGetBe32(&journal[0].cdb[2]), c.start);
    EXPECT_EQ(journal[0].cdb[9], 1);
    EXPECT_EQ(journal[0].cdb[10], 2);
    EXPECT_EQ(journal[0].dataLength, 2056u);
  }

  FailCommand(0xAC, 5, 0x24, 0);
  ULONG start = 0, result = 0x77;
  EXPECT_EQ(RwkfsrGetPerformance(&irpContext_, vcb_.get(), &start, &result), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(result, 0x77u);
  EXPECT_THAT(Messages(StopLog()), Contains("I GET_PERFORMANCE(0xAC) status C0000185"));
}

TEST_F(LowerDeviceTest, NoDescriptorMeansNoDefect) {
  // A rewritable disc with nothing failed: a header without descriptors.
  MakeDrive(9, 0xE4, 0);
  ULONG start = 0, result = 0;
  ASSERT_EQ(RwkfsrGetPerformance(&irpContext_, vcb_.get(), &start, &result), STATUS_SUCCESS);
  EXPECT_EQ(result, 0xFFFFFFFFu);
}

}  // namespace
