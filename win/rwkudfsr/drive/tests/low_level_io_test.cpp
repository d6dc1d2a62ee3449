// Non-cached transfers through the gate in front of the drive, down to the storage device and the
// emulated unit: the first write's eject lock, the write-protect and debug completions, the disc change,
// recovery reads, the raises of the failures, and the completion routines' bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "testing/drive_fixture.h"
#include "kernel/seh.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kMqIo = jov::PoolTag("MqIo");
// The storage device's sector transfers reach the unit as READ(12) and WRITE(12).
constexpr uint8_t kBlockRead = 0xA8;
constexpr uint8_t kBlockWrite = 0xAA;

class LowLevelIoTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    MakeLastWrittenDisc();
  }

  // An IRP as the non-cached I/O prepares it: the file system's own location, and the next one set up
  // for the drive with the completion routine and the context.
  PIRP Prepare(UCHAR major, ULONG lba, std::vector<UCHAR>& buffer, PIO_COMPLETION_ROUTINE routine, PVOID context,
               ULONG flags = IRP_NOCACHE, KPROCESSOR_MODE mode = KernelMode) {
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(target_->StackSize + 1), FALSE);
    return SetUpIrp(irp, major, lba, buffer, routine, context, flags, mode);
  }
  PIRP SetUpIrp(PIRP irp, UCHAR major, ULONG lba, std::vector<UCHAR>& buffer, PIO_COMPLETION_ROUTINE routine,
             PVOID context, ULONG flags, KPROCESSOR_MODE mode) {
    irp->Flags |= flags;
    irp->RequestorMode = mode;
    irp->UserBuffer = buffer.data();
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
    own->MajorFunction = major;
    own->Parameters.Read.Length = static_cast<ULONG>(buffer.size());
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->Flags = SL_OVERRIDE_VERIFY_VOLUME;
    next->Parameters.Read.Length = static_cast<ULONG>(buffer.size());
    next->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(lba) * kSector;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
    return irp;
  }

  struct Done {
    NTSTATUS returned;
    NTSTATUS status;
    ULONG_PTR information;
  };
  // One synchronous single-run transfer, waited for; the IRP is freed afterwards.
  Done Transfer(UCHAR major, ULONG lba, std::vector<UCHAR>& buffer, ULONG kind = YMFS_LLRW_NORMAL,
                ULONG slot = LAST_WRITTEN_SLOT, const YMFS_RECOVERY_READ* recovery = nullptr,
                ULONG flags = IRP_NOCACHE, KPROCESSOR_MODE mode = KernelMode) {
    IO_CONTEXT context{};
    context.PendingIrpCount = 1;
    context.Vcb = vcb_.get();
    KeInitializeEvent(&context.CompletionEvent, NotificationEvent, FALSE);
    PIRP irp = Prepare(major, lba, buffer, YmfsSingleSyncCompletionRoutine, &context, flags, mode);
    context.RequestIrp = irp;
    Done done{};
    done.returned = YmfsLowLevelReadWrite(&irpContext_, target_, irp, vcb_.get(), nullptr, kind, slot, recovery);
    KeWaitForSingleObject(&context.CompletionEvent, Executive, KernelMode, FALSE, nullptr);
    done.status = irp->IoStatus.Status;
    done.information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return done;
  }
  // The status a transfer raised; the IRP was neither sent nor completed.
  NTSTATUS Raised(UCHAR major, ULONG slot = LAST_WRITTEN_SLOT) {
    std::vector<UCHAR> buffer(kSector);
    IO_CONTEXT context{};
    KeInitializeEvent(&context.CompletionEvent, NotificationEvent, FALSE);
    PIRP irp = Prepare(major, 0, buffer, YmfsSingleSyncCompletionRoutine, &context);
    NTSTATUS raised = STATUS_SUCCESS;
    try {
      YmfsLowLevelReadWrite(&irpContext_, target_, irp, vcb_.get(), nullptr, YMFS_LLRW_NORMAL, slot, nullptr);
    } catch (const jov::NtException& e) {
      raised = e.Code();
    }
    IoFreeIrp(irp);
    return raised;
  }
  // Both locks of the gate are free again.
  bool LocksFree() {
    bool free = false;
    std::thread other([&] {
      LARGE_INTEGER noWait{};
      const bool resource = ExAcquireResourceExclusiveLite(&vcb_->DriveIoResource, FALSE);
      const bool mutex =
          KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS;
      if (mutex) KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
      if (resource) ExReleaseResourceLite(&vcb_->DriveIoResource);
      free = resource && mutex;
    });
    other.join();
    return free;
  }
};

TEST_F(LowLevelIoTest, FirstWriteLocksTheMediumOnceAndDataReachesTheDisc) {
  std::vector<UCHAR> data(32 * kSector);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i * 7);
  // The volume's first writes come at once from several threads: one of them locks the medium.
  vcb_->IsStoredLwTrackInfo = TRUE;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      std::vector<UCHAR> copy = data;
      const Done done = Transfer(IRP_MJ_WRITE, 0, copy);
      EXPECT_EQ(done.status, STATUS_SUCCESS);
      EXPECT_EQ(done.information, copy.size());
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(Sent(0x1E), 1u);
  EXPECT_EQ(Sent(kBlockWrite), 4u);
  EXPECT_EQ(Opcodes().front(), 0x1E);
  EXPECT_EQ(vcb_->PreventEjectionCount, 1u);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 1u);
  EXPECT_TRUE(vcb_->InternalEjectPrevented);
  EXPECT_FALSE(vcb_->IsStoredLwTrackInfo);  // the writes forget the copies of the disc's answers

  std::vector<UCHAR> back(32 * kSector);
  const Done done = Transfer(IRP_MJ_READ, 0, back, YMFS_LLRW_NORMAL, 0);
  ASSERT_EQ(done.status, STATUS_SUCCESS);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(LocksFree());
}

TEST_F(LowLevelIoTest, WritesCompletedWithoutTheDrive) {
  struct Case {
    const char* name;
    ULONG debugFlags;
    ULONG protect;
    ULONG kind;
    UCHAR major;
    NTSTATUS status;
    bool sent;
  };
  const Case cases[] = {
      {"debug flag", 0x4, 0, YMFS_LLRW_NORMAL, IRP_MJ_WRITE, STATUS_SUCCESS, false},
      {"debug flag leaves reads", 0x4, 0, YMFS_LLRW_NORMAL, IRP_MJ_READ, STATUS_SUCCESS, true},
      {"worn out", 0, 0x800, YMFS_LLRW_NORMAL, IRP_MJ_WRITE, STATUS_SUCCESS, true},
      {"restricted by the driver", 0, 0x80000, YMFS_LLRW_NORMAL, IRP_MJ_WRITE, STATUS_SUCCESS, true},
      {"cartridge switch", 0, 0x400, YMFS_LLRW_NORMAL, IRP_MJ_WRITE, STATUS_UNEXPECTED_IO_ERROR, false},
      {"finalized", 0, 0x1000 | 0x800, YMFS_LLRW_NORMAL, IRP_MJ_WRITE, STATUS_UNEXPECTED_IO_ERROR, false},
      {"unrecorded run", 0, 0, YMFS_LLRW_COMPLETE_SUCCESS, IRP_MJ_READ, STATUS_SUCCESS, false},
      {"unmappable recovery read", 0, 0, YMFS_LLRW_COMPLETE_ERROR, IRP_MJ_READ, STATUS_UNEXPECTED_IO_ERROR, false},
  };
  vcb_->InternalEjectPrevented = TRUE;  // the first write's lock is taken (before the debug flag is looked at)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->DebugFlags = c.debugFlags;
    vcb_->MountInfo.WriteProtectReasonFlags = c.protect;
    drive_->ClearJournal();
    std::vector<UCHAR> buffer(2 * kSector, 0x33);
    const Done done = Transfer(c.major, 0, buffer, c.kind, 0);
    EXPECT_EQ(done.returned, done.status);
    if (c.sent) {
      EXPECT_EQ(Sent(c.major == IRP_MJ_WRITE ? kBlockWrite : kBlockRead), 1u);
      continue;
    }
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.information, buffer.size());
    EXPECT_TRUE(Opcodes().empty());
  }
}

TEST_F(LowLevelIoTest, WithoutAVolumeTheRequestIsCompletedAsInvalid) {
  std::vector<UCHAR> buffer(kSector);
  IO_CONTEXT context{};
  PIRP irp = Prepare(IRP_MJ_READ, 0, buffer, YmfsSingleSyncCompletionRoutine, &context);
  // The request is completed, which frees its IrpContext: one from the driver's lookaside list.
  YmfsInitializeLookasideLists();
  auto request = static_cast<PIRP_CONTEXT>(YmfsAllocateFromNPagedLookaside(&YmfsIrpContextLookasideList));
  *request = irpContext_;
  EXPECT_EQ(YmfsLowLevelReadWrite(request, target_, irp, nullptr, nullptr, YMFS_LLRW_NORMAL, 0, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_INVALID_PARAMETER);
  YmfsDeleteLookasideLists();
  IoFreeIrp(irp);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(LowLevelIoTest, FailedEjectLockMarksTheVolumeRawAndRaises) {
  struct Case {
    UCHAR inhibitAlarm;
    bool alarm;  // the drive alarm is asked for (this drive does not take it: a line says so)
  };
  const Case cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inhibitAlarm);
    RestartLog(1);
    vcb_->MountInfo = {};
    vcb_->PreventEjectionCount = 0;
    vcb_->InhibitAlarm = c.inhibitAlarm;
    drive_->ClearJournal();
    FailCommand(0x1E, 5, 0x24, 0);
    EXPECT_EQ(Raised(IRP_MJ_WRITE), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000400u);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x80000u);
    EXPECT_FALSE(vcb_->InternalEjectPrevented);
    // The failed prevent, the drive's alarm code for the log, then the allow.
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x1E, 0xC3, 0x1E}));
    EXPECT_TRUE(LocksFree());
    const auto messages = Messages(StopLog());
    EXPECT_TRUE(Has(messages, "E Exception occured with status C0000185"));
    EXPECT_TRUE(Has(messages, "I MarkVolumeRaw: (00000000,00000000,00000000)->(80000400,00080000,00000002) 1"));
    const bool alarmLine = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find("Driver Detect an Error. (Unsupported Drive") != std::string::npos;
    });
    EXPECT_EQ(alarmLine, c.alarm);
  }
}

TEST_F(LowLevelIoTest, FailedDiscChangeOrWriteEnableRaisesWithoutSending) {
  vcb_->InternalEjectPrevented = TRUE;
  FailCommand(0xA6, 2, 0x3A, 0);  // the load of slot 3 finds no medium
  EXPECT_EQ(Raised(IRP_MJ_READ, 3), STATUS_IO_DEVICE_ERROR);
  vcb_->MountInfo = {};  // the failed change left the volume read-only
  FailCommand(0xC7, 2, 0x04, 0);  // the write-enable challenge (after the plain enable's refusal): not ready
  EXPECT_EQ(Raised(IRP_MJ_WRITE), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Sent(kBlockRead), 0u);
  EXPECT_EQ(Sent(kBlockWrite), 0u);
  EXPECT_TRUE(LocksFree());
  const auto messages = Messages(StopLog());
  EXPECT_TRUE(Has(messages, "E DiscChangeforVarious err C0000185"));
  EXPECT_TRUE(Has(messages, "E YmfsEnableWriteCmds Exception occured with status C0000185"));
  EXPECT_TRUE(Has(messages, "D Call DiscChange. From:00, To:03"));
}

TEST_F(LowLevelIoTest, RecoveryReadsMeetTheOverlappedSpaceAtItsFirstSector) {
  // A record without a data area cannot be rebuilt: every recovery read is refused, and the reads
  // that meet the overlapped space fail without the drive while the others go to the disc.
  auto fcb = std::make_unique<FCB>();
  YQE4666R_RECORD record{};
  record.SlotNo = 0;
  record.OverlappedSpace = {100, 10};
  fcb->YQE4666R = &record;
  struct Case {
    const char* name;
    ULONG firstSector, sectors, slot;
    NTSTATUS status;  // of the IRP; STATUS_PENDING: sent to the drive
  };
  const Case cases[] = {
      {"ends at the space", 96, 4, 0, STATUS_UNEXPECTED_IO_ERROR},
      {"inside the space", 109, 4, 0, STATUS_UNEXPECTED_IO_ERROR},
      {"ends a sector before", 96, 3, 0, STATUS_PENDING},
      {"after the space", 110, 2, 0, STATUS_PENDING},
      {"another disc", 96, 4, 1, STATUS_PENDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    std::vector<UCHAR> buffer(c.sectors * kSector);
    const YMFS_RECOVERY_READ read{fcb.get(), static_cast<LONGLONG>(c.firstSector) * kSector,
                                  static_cast<ULONG>(buffer.size()), buffer.data()};
    const Done done = Transfer(IRP_MJ_READ, c.firstSector, buffer, YMFS_LLRW_RECOVERY_READ, c.slot, &read);
    const bool sent = Sent(kBlockRead) == 1;
    EXPECT_EQ(sent, c.status == STATUS_PENDING);
    if (sent) continue;
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.information, buffer.size());
  }
  EXPECT_EQ(record.CacheStatus, 2u) << "the refusal is final for the record";
  EXPECT_TRUE(Has(Messages(StopLog()), "E YQE4666R record cannot be rebuilt (Data=0, Overlapped=10, Parity=0)"));
}

TEST_F(LowLevelIoTest, FailedTransfersLeavePendingErrorsForTheDispatch) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = 0;
  fault.count = 64;
  fault.times = -1;
  drive_->AddFault(fault);
  std::vector<UCHAR> data(32 * kSector, 1);
  ASSERT_EQ(Transfer(IRP_MJ_WRITE, 0, data).status, STATUS_SUCCESS);

  struct Case {
    const char* name;
    ULONG flags;
    KPROCESSOR_MODE mode;
    ULONG alarm;
  };
  const Case cases[] = {
      {"paging read", IRP_NOCACHE | IRP_PAGING_IO, UserMode, 0},
      {"user's own read", IRP_NOCACHE, UserMode, 3},
      {"file system's read", IRP_NOCACHE, KernelMode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->PendingIoErrorKind = vcb_->PendingAlarmKind = 0;
    vcb_->PendingIoErrorSlot = vcb_->PendingAlarmSlot = static_cast<ULONG>(-1);
    std::vector<UCHAR> buffer(kSector);
    EXPECT_FALSE(NT_SUCCESS(Transfer(IRP_MJ_READ, 0, buffer, YMFS_LLRW_NORMAL, 0, nullptr, c.flags, c.mode).status));
    EXPECT_EQ(vcb_->PendingIoErrorKind, 3u);
    EXPECT_EQ(vcb_->PendingIoErrorSlot, 0u);
    EXPECT_EQ(vcb_->PendingAlarmKind, c.alarm);
    EXPECT_EQ(vcb_->PendingAlarmSlot, c.alarm ? 0u : static_cast<ULONG>(-1));
  }

  jov::emu::Fault writeFault;
  writeFault.kind = jov::emu::FaultKind::kWriteError;
  writeFault.lba = 32;
  drive_->AddFault(writeFault);
  std::vector<UCHAR> more(kSector);
  EXPECT_FALSE(NT_SUCCESS(Transfer(IRP_MJ_WRITE, 32, more).status));
  EXPECT_EQ(vcb_->PendingIoErrorKind, 2u);
  const auto messages = Messages(StopLog());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("I Delayed Set Alarm, Status=", 0) == 0; }),
            1);
}

TEST_F(LowLevelIoTest, AsynchronousRunsFoldIntoTheMaster) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = 0;
  drive_->AddFault(fault);
  std::vector<UCHAR> data(64 * kSector, 2);
  ASSERT_EQ(Transfer(IRP_MJ_WRITE, 0, data).status, STATUS_SUCCESS);

  FILE_OBJECT fileObject{};
  std::vector<UCHAR> first(kSector), second(kSector);
  PIRP master = IoAllocateIrp(static_cast<CCHAR>(target_->StackSize + 1), FALSE);
  master->Flags = IRP_NOCACHE;
  IoSetNextIrpStackLocation(master);
  IoGetCurrentIrpStackLocation(master)->MajorFunction = IRP_MJ_READ;
  master->IoStatus.Status = STATUS_SUCCESS;
  master->AssociatedIrp.IrpCount = 2;
  auto context = static_cast<PIO_CONTEXT>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(IO_CONTEXT), kMqIo));
  context->PendingIrpCount = 2;
  context->RequestIrp = master;
  context->Vcb = vcb_.get();
  context->Async.RequestLength = 2 * kSector;
  context->Async.FileObject = &fileObject;
  const ULONG lbas[2] = {0, 40};  // the first run fails
  std::vector<UCHAR>* buffers[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    PIRP run = IoMakeAssociatedIrp(master, static_cast<CCHAR>(target_->StackSize + 1));
    SetUpIrp(run, IRP_MJ_READ, lbas[i], *buffers[i], YmfsMultiAsyncCompletionRoutine, context, IRP_NOCACHE, KernelMode);
    YmfsLowLevelReadWrite(&irpContext_, target_, run, vcb_.get(), nullptr, YMFS_LLRW_NORMAL, 0, nullptr);
  }
  EXPECT_FALSE(NT_SUCCESS(master->IoStatus.Status));  // the earlier failure stays
  EXPECT_EQ(master->IoStatus.Information, 0u);
  EXPECT_EQ(fileObject.Flags & FO_FILE_FAST_IO_READ, 0u);
  EXPECT_EQ(vcb_->PendingIoErrorKind, 3u);
  EXPECT_TRUE(master->PendingReturned);  // completed by the I/O manager after the last run
  EXPECT_EQ(second[0], 2);
  IoFreeIrp(master);
  EXPECT_TRUE(jov::PoolUsage("MqIo").empty());  // the last run freed the context
}

TEST_F(LowLevelIoTest, SynchronousRunsSignalTheIssuerWhenAllAreDone) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = 0;
  fault.times = -1;
  drive_->AddFault(fault);
  std::vector<UCHAR> data(64 * kSector, 4);
  ASSERT_EQ(Transfer(IRP_MJ_WRITE, 0, data).status, STATUS_SUCCESS);

  for (auto routine : {YmfsMultiSyncCompletionRoutine, YmfsMultiSyncReadStrideCompletionRoutine}) {
    const bool stride = routine == YmfsMultiSyncReadStrideCompletionRoutine;
    SCOPED_TRACE(stride);
    vcb_->PendingIoErrorKind = 0;
    PIRP master = IoAllocateIrp(static_cast<CCHAR>(target_->StackSize + 1), FALSE);
    IoSetNextIrpStackLocation(master);
    IoGetCurrentIrpStackLocation(master)->MajorFunction = IRP_MJ_READ;
    master->IoStatus.Status = STATUS_SUCCESS;
    IO_CONTEXT context{};
    context.PendingIrpCount = 2;
    context.RequestIrp = master;
    context.Vcb = vcb_.get();
    KeInitializeEvent(&context.CompletionEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&context.StrideEvent, NotificationEvent, FALSE);
    std::vector<UCHAR> first(kSector), second(kSector);
    const ULONG lbas[2] = {40, 0};  // the second run fails
    std::vector<UCHAR>* buffers[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
      PIRP run = IoMakeAssociatedIrp(master, static_cast<CCHAR>(target_->StackSize + 1));
      SetUpIrp(run, IRP_MJ_READ, lbas[i], *buffers[i], routine, &context, IRP_NOCACHE, KernelMode);
      YmfsLowLevelReadWrite(&irpContext_, target_, run, vcb_.get(), nullptr, YMFS_LLRW_NORMAL, 0, nullptr);
      EXPECT_EQ(KeReadStateEvent(&context.StrideEvent), stride ? 1 : 0);
      KeResetEvent(&context.StrideEvent);
    }
    EXPECT_EQ(context.PendingIrpCount, 0);
    EXPECT_FALSE(NT_SUCCESS(master->IoStatus.Status));
    EXPECT_EQ(vcb_->PendingIoErrorKind, 3u);
    EXPECT_EQ(first[0], 4);
    IoFreeIrp(master);
  }
}

TEST_F(LowLevelIoTest, SingleAsyncRunRecordsItsCompletionTime) {
  vcb_->CompletionTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * YMFS_COMPLETION_HISTOGRAM_BUCKETS, jov::PoolTag("MqTT"));
  vcb_->PerformanceCheck.OutstandingCount = 1;
  FILE_OBJECT fileObject{};
  std::vector<UCHAR> data(kSector, 3);
  auto context = static_cast<PIO_CONTEXT>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(IO_CONTEXT), kMqIo));
  context->PendingIrpCount = 1;
  context->Vcb = vcb_.get();
  context->Async.RequestLength = kSector;
  context->Async.FileObject = &fileObject;
  LARGE_INTEGER frequency;
  const LARGE_INTEGER now = KeQueryPerformanceCounter(&frequency);
  context->IssueTime = now.QuadPart - frequency.QuadPart / 5;  // issued 200 ms ago
  PIRP irp = Prepare(IRP_MJ_WRITE, 0, data, YmfsSingleAsyncCompletionRoutine, context);
  context->RequestIrp = irp;
  YmfsLowLevelReadWrite(&irpContext_, target_, irp, vcb_.get(), nullptr, YMFS_LLRW_NORMAL, LAST_WRITTEN_SLOT, nullptr);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(irp->IoStatus.Information, kSector);
  EXPECT_TRUE(fileObject.Flags & FO_FILE_MODIFIED);
  const auto histogram = static_cast<const ULONG*>(vcb_->CompletionTimeHistogram.Buffer);
  EXPECT_EQ(histogram[YMFS_COMPLETION_HISTOGRAM_BUCKETS - 1], 1u);
  EXPECT_EQ(vcb_->PerformanceCheck.OutstandingCount, 0);
  EXPECT_NE(vcb_->PerformanceCheck.LastCompletionTime, 0);
  IoFreeIrp(irp);
  vcb_->CompletionTimeHistogram.Free();
  EXPECT_TRUE(jov::PoolUsage("MqIo").empty());
}

TEST_F(LowLevelIoTest, CompletionRoutinesRefuseAMissingContext) {
  std::vector<UCHAR> buffer(kSector);
  PIRP irp = Prepare(IRP_MJ_READ, 0, buffer, YmfsSingleSyncCompletionRoutine, nullptr);
  for (auto routine : {YmfsMultiAsyncCompletionRoutine, YmfsMultiAsyncReadStrideCompletionRoutine,
                       YmfsMultiSyncCompletionRoutine, YmfsMultiSyncReadStrideCompletionRoutine,
                       YmfsSingleAsyncCompletionRoutine, YmfsSingleSyncCompletionRoutine}) {
    EXPECT_EQ(routine(target_, irp, nullptr), STATUS_INVALID_PARAMETER);
  }
  IoFreeIrp(irp);
  const auto messages = Messages(StopLog());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "E Context is NULL"), 6);
}

}  // namespace
