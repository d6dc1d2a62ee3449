// The oplock package: which requests are granted, what a second handle's request breaks and whether it
// waits, acknowledgements (to level II, to none, close pending), the holder's cleanup, the break
// time-out, and cancelled requests.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/access.h"
#include "base/time.h"
#include "kernel/fsrtl_oplock.h"
#include "kernel/io_cancel.h"
#include "kernel/kernel.h"

namespace {

constexpr ULONG kLevel1 = 0x00090000;
constexpr ULONG kLevel2 = 0x00090004;
constexpr ULONG kBatch = 0x00090008;
constexpr ULONG kAcknowledge = 0x0009000C;
constexpr ULONG kAckClosePending = 0x00090010;
constexpr ULONG kBreakNotify = 0x00090014;
constexpr ULONG kAckNo2 = 0x00090050;
constexpr ULONG kFilter = 0x0009005C;

FILE_OBJECT g_fileA{};
FILE_OBJECT g_fileB{};
PFILE_OBJECT const kA = &g_fileA;
PFILE_OBJECT const kB = &g_fileB;

// An IRP with one location, whose completion (or hand-over to the wait routine) is recorded.
struct Request {
  PIRP irp = nullptr;
  IO_SECURITY_CONTEXT security{};
  KEVENT done;
  bool finished = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;

  explicit Request(UCHAR major, PFILE_OBJECT file) {
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(irp, Completed, this, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
  }
  ~Request() { IoFreeIrp(irp); }
  PIO_STACK_LOCATION Stack() { return IoGetCurrentIrpStackLocation(irp); }

  void Record(NTSTATUS result) {
    status = result;
    information = irp->IoStatus.Information;
    finished = true;
    KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
  }
  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    static_cast<Request*>(context)->Record(irp->IoStatus.Status);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // The file system's wait routine: the request goes on (here: is recorded) once the break is over.
  static void Resumed(PVOID context, PIRP irp) { static_cast<Request*>(context)->Record(irp->IoStatus.Status); }
  void Wait() { KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr); }
};

class OplockTest : public ::testing::Test {
 protected:
  void SetUp() override { FsRtlInitializeOplock(&oplock_); }
  void TearDown() override {
    FsRtlUninitializeOplock(&oplock_);
    EXPECT_EQ(oplock_, nullptr);
  }

  Request* New(UCHAR major, PFILE_OBJECT file) {
    requests_.push_back(std::make_unique<Request>(major, file));
    return requests_.back().get();
  }
  Request* Fsctl(ULONG code, PFILE_OBJECT file, ULONG count, NTSTATUS* returned = nullptr) {
    Request* request = New(IRP_MJ_FILE_SYSTEM_CONTROL, file);
    request->Stack()->Parameters.FileSystemControl.FsControlCode = code;
    NTSTATUS status = FsRtlOplockFsctrl(&oplock_, request->irp, count);
    if (returned) *returned = status;
    return request;
  }
  Request* Create(PFILE_OBJECT file, ACCESS_MASK access, USHORT share, ULONG disposition = FILE_OPEN,
                  ULONG options = 0) {
    Request* request = New(IRP_MJ_CREATE, file);
    request->security.DesiredAccess = access;
    request->Stack()->Parameters.Create.SecurityContext = &request->security;
    request->Stack()->Parameters.Create.ShareAccess = share;
    request->Stack()->Parameters.Create.Options = (disposition << 24) | options;
    return request;
  }
  // Runs the oplock check with the wait routine; the returned status says whether it waits.
  NTSTATUS Check(Request* request) {
    return FsRtlCheckOplock(&oplock_, request->irp, request, Request::Resumed, nullptr);
  }

  OPLOCK oplock_{};
  std::vector<std::unique_ptr<Request>> requests_;
};

TEST_F(OplockTest, GrantsWhatNothingStandsAgainst) {
  struct Case {
    const char* name;
    ULONG held;       // 0: nothing held before
    ULONG code;
    ULONG count;
    bool granted;
  };
  const Case cases[] = {
      {"level I, one handle", 0, kLevel1, 1, true},
      {"batch, one handle", 0, kBatch, 1, true},
      {"filter, one handle", 0, kFilter, 1, true},
      {"level I, two handles", 0, kLevel1, 2, false},
      {"batch, two handles", 0, kBatch, 2, false},
      {"level II, no byte-range locks", 0, kLevel2, 0, true},
      {"level II, byte-range locks", 0, kLevel2, 1, false},
      {"level II beside level II", kLevel2, kLevel2, 0, true},
      {"level I beside level II", kLevel2, kLevel1, 1, false},
      {"level II beside batch", kBatch, kLevel2, 0, false},
      {"a second batch", kBatch, kBatch, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FsRtlInitializeOplock(&oplock_);
    if (c.held) {
      NTSTATUS held;
      Fsctl(c.held, kA, c.held == kLevel2 ? 0 : 1, &held);
      ASSERT_EQ(held, STATUS_PENDING);
    }
    NTSTATUS status;
    Request* request = Fsctl(c.code, kB, c.count, &status);
    if (c.granted) {
      EXPECT_EQ(status, STATUS_PENDING);
      EXPECT_FALSE(request->finished);
    } else {
      EXPECT_EQ(status, STATUS_OPLOCK_NOT_GRANTED);
      EXPECT_EQ(request->status, STATUS_OPLOCK_NOT_GRANTED);
    }
    // Letting the oplock go completes every granted request: nothing is left pending.
    FsRtlUninitializeOplock(&oplock_);
    for (auto& r : requests_) EXPECT_TRUE(r->finished);
    requests_.clear();
  }
}

TEST_F(OplockTest, SecondHandleBreaksAndWaits) {
  struct Case {
    const char* name;
    ULONG held;
    UCHAR major;         // the other handle's request
    ACCESS_MASK access;  // of a create
    USHORT share;
    ULONG disposition;
    PFILE_OBJECT by;
    bool broken;
    ULONG_PTR to;
    bool waits;
  };
  const USHORT all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const Case cases[] = {
      {"batch, second open", kBatch, IRP_MJ_CREATE, FILE_READ_DATA, all, FILE_OPEN, kB, true,
       FILE_OPLOCK_BROKEN_TO_LEVEL_2, true},
      {"batch, overwriting open", kBatch, IRP_MJ_CREATE, FILE_WRITE_DATA, all, FILE_OVERWRITE_IF, kB, true,
       FILE_OPLOCK_BROKEN_TO_NONE, true},
      {"level I, read of another handle", kLevel1, IRP_MJ_READ, 0, 0, 0, kB, true, FILE_OPLOCK_BROKEN_TO_LEVEL_2, true},
      {"level I, write of another handle", kLevel1, IRP_MJ_WRITE, 0, 0, 0, kB, true, FILE_OPLOCK_BROKEN_TO_NONE, true},
      {"level I, read of the holder", kLevel1, IRP_MJ_READ, 0, 0, 0, kA, false, 0, false},
      {"level I, write of the holder", kLevel1, IRP_MJ_WRITE, 0, 0, 0, kA, false, 0, false},
      {"filter, reading open sharing reads", kFilter, IRP_MJ_CREATE, FILE_READ_DATA, FILE_SHARE_READ, FILE_OPEN, kB,
       false, 0, false},
      {"filter, read of another handle", kFilter, IRP_MJ_READ, 0, 0, 0, kB, false, 0, false},
      {"filter, writing open", kFilter, IRP_MJ_CREATE, FILE_WRITE_DATA, all, FILE_OPEN, kB, true,
       FILE_OPLOCK_BROKEN_TO_NONE, true},
      {"filter, open not sharing reads", kFilter, IRP_MJ_CREATE, FILE_READ_DATA, FILE_SHARE_WRITE, FILE_OPEN, kB, true,
       FILE_OPLOCK_BROKEN_TO_NONE, true},
      {"level II, second open", kLevel2, IRP_MJ_CREATE, FILE_READ_DATA, all, FILE_OPEN, kB, false, 0, false},
      {"level II, write of another handle", kLevel2, IRP_MJ_WRITE, 0, 0, 0, kB, true, FILE_OPLOCK_BROKEN_TO_NONE,
       false},
      {"level II, write of the holder", kLevel2, IRP_MJ_WRITE, 0, 0, 0, kA, true, FILE_OPLOCK_BROKEN_TO_NONE, false},
      {"level I, paging write", kLevel1, IRP_MJ_WRITE, 0, 0, 0, nullptr, false, 0, false},
      {"level II, paging write", kLevel2, IRP_MJ_WRITE, 0, 0, 0, nullptr, false, 0, false},
      {"level II, overwriting open", kLevel2, IRP_MJ_CREATE, FILE_WRITE_DATA, all, FILE_SUPERSEDE, kB, true,
       FILE_OPLOCK_BROKEN_TO_NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FsRtlInitializeOplock(&oplock_);
    Request* held = Fsctl(c.held, kA, c.held == kLevel2 ? 0 : 1);
    Request* other = c.major == IRP_MJ_CREATE ? Create(c.by, c.access, c.share, c.disposition) : New(c.major, c.by);
    if (!c.by) other->irp->Flags |= IRP_PAGING_IO;  // the cache's own file object
    const NTSTATUS status = Check(other);
    EXPECT_EQ(held->finished, c.broken);
    if (c.broken) EXPECT_EQ(held->information, c.to);
    EXPECT_EQ(status, c.waits ? STATUS_PENDING : STATUS_SUCCESS);
    EXPECT_FALSE(other->finished);
    if (c.waits) {
      EXPECT_FALSE(FsRtlOplockIsFastIoPossible(&oplock_));
      // The holder's answer lets the waiting request go on.
      Request* ack = Fsctl(kAckNo2, kA, 0);
      EXPECT_EQ(ack->status, STATUS_SUCCESS);
      EXPECT_TRUE(other->finished);
      EXPECT_EQ(other->status, STATUS_SUCCESS);
    }
    FsRtlUninitializeOplock(&oplock_);
    requests_.clear();
  }
}

TEST_F(OplockTest, AcknowledgedToLevelTwoKeepsALevelTwoOplock) {
  Request* batch = Fsctl(kBatch, kA, 1);
  EXPECT_TRUE(FsRtlCurrentBatchOplock(&oplock_));
  Request* open = Create(kB, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_EQ(Check(open), STATUS_PENDING);
  ASSERT_EQ(batch->information, FILE_OPLOCK_BROKEN_TO_LEVEL_2);
  // A second waiter and a break-notify request wait for the same break.
  Request* read = New(IRP_MJ_READ, kB);
  EXPECT_EQ(Check(read), STATUS_PENDING);
  NTSTATUS notifyStatus;
  Request* notify = Fsctl(kBreakNotify, kB, 0, &notifyStatus);
  EXPECT_EQ(notifyStatus, STATUS_PENDING);

  NTSTATUS ackStatus;
  Request* ack = Fsctl(kAcknowledge, kA, 0, &ackStatus);
  EXPECT_EQ(ackStatus, STATUS_PENDING);  // now the holder's level II oplock
  EXPECT_FALSE(FsRtlCurrentBatchOplock(&oplock_));
  for (Request* released : {open, read, notify}) {
    EXPECT_TRUE(released->finished);
    EXPECT_EQ(released->status, STATUS_SUCCESS);
  }
  EXPECT_FALSE(FsRtlOplockIsFastIoPossible(&oplock_));

  // A write breaks the level II oplock at once, without waiting for anyone.
  Request* write = New(IRP_MJ_WRITE, kB);
  EXPECT_EQ(Check(write), STATUS_SUCCESS);
  EXPECT_TRUE(ack->finished);
  EXPECT_EQ(ack->information, FILE_OPLOCK_BROKEN_TO_NONE);
  EXPECT_TRUE(FsRtlOplockIsFastIoPossible(&oplock_));
  // With no break under way a break-notify request completes at once.
  NTSTATUS idle;
  Fsctl(kBreakNotify, kB, 0, &idle);
  EXPECT_EQ(idle, STATUS_SUCCESS);
}

TEST_F(OplockTest, AnswersFromHandlesWithoutABreakAreRefused) {
  struct Case {
    const char* name;
    ULONG held;
    bool breakFirst;
    PFILE_OBJECT from;
    ULONG code;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no oplock", 0, false, kA, kAcknowledge, STATUS_INVALID_OPLOCK_PROTOCOL},
      {"no break under way", kBatch, false, kA, kAcknowledge, STATUS_INVALID_OPLOCK_PROTOCOL},
      {"not the holder", kBatch, true, kB, kAckNo2, STATUS_INVALID_OPLOCK_PROTOCOL},
      {"close pending of a level I oplock", kLevel1, true, kA, kAckClosePending, STATUS_INVALID_OPLOCK_PROTOCOL},
      {"close pending of a batch oplock", kBatch, true, kA, kAckClosePending, STATUS_SUCCESS},
      {"not an oplock code", 0, false, kA, 0x00090018, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FsRtlInitializeOplock(&oplock_);
    if (c.held) Fsctl(c.held, kA, 1);
    if (c.breakFirst) Check(New(IRP_MJ_WRITE, kB));
    NTSTATUS status;
    Request* answer = Fsctl(c.code, c.from, 0, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(answer->status, c.status);
    FsRtlUninitializeOplock(&oplock_);
    requests_.clear();
  }
}

TEST_F(OplockTest, HolderCleanupEndsTheOplockAndItsBreak) {
  Request* level1 = Fsctl(kLevel1, kA, 1);
  Request* write = New(IRP_MJ_WRITE, kB);
  ASSERT_EQ(Check(write), STATUS_PENDING);
  EXPECT_EQ(Check(New(IRP_MJ_CLEANUP, kA)), STATUS_SUCCESS);
  EXPECT_TRUE(level1->finished);
  EXPECT_TRUE(write->finished);
  EXPECT_EQ(write->status, STATUS_SUCCESS);
  // The file is free again: the other handle may now take an oplock of its own.
  NTSTATUS status;
  Fsctl(kLevel2, kB, 0, &status);
  EXPECT_EQ(status, STATUS_PENDING);
  Request* level2 = requests_.back().get();
  Check(New(IRP_MJ_CLEANUP, kB));
  EXPECT_TRUE(level2->finished);
  EXPECT_EQ(level2->information, FILE_OPLOCK_BROKEN_TO_NONE);
}

TEST_F(OplockTest, OpenThatMayNotWaitLearnsOfTheBreak) {
  Request* batch = Fsctl(kBatch, kA, 1);
  Request* open = Create(kB, FILE_READ_DATA, FILE_SHARE_READ, FILE_OPEN, FILE_COMPLETE_IF_OPLOCKED);
  EXPECT_EQ(Check(open), STATUS_OPLOCK_BREAK_IN_PROGRESS);
  EXPECT_TRUE(batch->finished);
  EXPECT_FALSE(open->finished);
}

TEST_F(OplockTest, WithoutAWaitRoutineTheThreadWaitsForTheAnswer) {
  Request* batch = Fsctl(kBatch, kA, 1);
  Request* open = Create(kB, FILE_READ_DATA, FILE_SHARE_READ);
  NTSTATUS status = STATUS_PENDING;
  std::thread opener([&] { status = FsRtlCheckOplock(&oplock_, open->irp, nullptr, nullptr, nullptr); });
  batch->Wait();  // the break notice: the opener is in the package now
  Fsctl(kAcknowledge, kA, 0);
  opener.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(OplockTest, UnansweredBreakEndsAfterTheTimeOut) {
  jov::ManualClock clock(jov::Clock::SystemTime());
  const LONGLONG timeout = 10LL * 10'000'000;
  const LONGLONG previous = jov::kernel::SetOplockBreakTimeout(timeout);
  Request* batch = Fsctl(kBatch, kA, 1);
  Request* open = Create(kB, FILE_READ_DATA, FILE_SHARE_READ);
  ASSERT_EQ(Check(open), STATUS_PENDING);
  EXPECT_TRUE(batch->finished);
  clock.Advance(timeout + 1);
  jov::KernelClockChanged();
  open->Wait();
  EXPECT_EQ(open->status, STATUS_SUCCESS);
  EXPECT_FALSE(FsRtlCurrentBatchOplock(&oplock_));
  // A late answer finds no break to answer.
  NTSTATUS late;
  Fsctl(kAcknowledge, kA, 0, &late);
  EXPECT_EQ(late, STATUS_INVALID_OPLOCK_PROTOCOL);
  jov::kernel::SetOplockBreakTimeout(previous);
}

TEST_F(OplockTest, CancelledRequestsCompleteWithStatusCancelled) {
  // A waiting request: cancelled, it goes to the wait routine with STATUS_CANCELLED, the break goes on.
  Request* batch = Fsctl(kBatch, kA, 1);
  Request* open = Create(kB, FILE_READ_DATA, FILE_SHARE_READ);
  ASSERT_EQ(Check(open), STATUS_PENDING);
  EXPECT_TRUE(IoCancelIrp(open->irp));
  EXPECT_EQ(open->status, STATUS_CANCELLED);
  EXPECT_TRUE(FsRtlCurrentBatchOplock(&oplock_));
  Fsctl(kAckNo2, kA, 0);
  EXPECT_TRUE(batch->finished);

  // A granted oplock: cancelling its request gives the oplock up.
  Request* level1 = Fsctl(kLevel1, kA, 1);
  Request* read = New(IRP_MJ_READ, kB);
  // Closing the handle of the holder cancels the request the same way.
  jov::kernel::CancelFileObjectRequests(kA);
  EXPECT_EQ(level1->status, STATUS_CANCELLED);
  EXPECT_EQ(Check(read), STATUS_SUCCESS);

  // A request cancelled before the package sees it is not kept.
  Request* early = New(IRP_MJ_FILE_SYSTEM_CONTROL, kA);
  early->Stack()->Parameters.FileSystemControl.FsControlCode = kBatch;
  EXPECT_FALSE(IoCancelIrp(early->irp));
  EXPECT_EQ(FsRtlOplockFsctrl(&oplock_, early->irp, 1), STATUS_CANCELLED);
  EXPECT_FALSE(FsRtlCurrentBatchOplock(&oplock_));
}

}  // namespace
