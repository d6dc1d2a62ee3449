// The byte-range lock package: conflicts by range, mode, owner and key; access checks; unlocks that name
// their owner; waiting lock requests granted on release or ended by their handle's unlock-all, cancelled
// or ended by their handle's close.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "kernel/io_cancel.h"
#include "kernel/kernel.h"

namespace {

PFILE_OBJECT const kFileA = reinterpret_cast<PFILE_OBJECT>(0x1000);
PFILE_OBJECT const kFileB = reinterpret_cast<PFILE_OBJECT>(0x2000);
PEPROCESS const kProcess1 = reinterpret_cast<PEPROCESS>(0x10);
PEPROCESS const kProcess2 = reinterpret_cast<PEPROCESS>(0x20);

struct Owner {
  PFILE_OBJECT file;
  PEPROCESS process;
  ULONG key;
};

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { FsRtlInitializeFileLock(&lock_, CompleteIrp, nullptr); }
  void TearDown() override { FsRtlUninitializeFileLock(&lock_); }

  NTSTATUS Lock(Owner owner, LONGLONG offset, LONGLONG length, bool exclusive, bool failImmediately = true) {
    LARGE_INTEGER at{.QuadPart = offset};
    LARGE_INTEGER len{.QuadPart = length};
    IO_STATUS_BLOCK iosb{};
    if (!FsRtlPrivateLock(&lock_, owner.file, &at, &len, owner.process, owner.key, failImmediately, exclusive, &iosb,
                          nullptr, nullptr, FALSE)) {
      return STATUS_PENDING;  // declined: would have to wait
    }
    return iosb.Status;
  }
  NTSTATUS Unlock(Owner owner, LONGLONG offset, LONGLONG length) {
    LARGE_INTEGER at{.QuadPart = offset};
    LARGE_INTEGER len{.QuadPart = length};
    return FsRtlFastUnlockSingle(&lock_, owner.file, &at, &len, owner.process, owner.key, nullptr, FALSE);
  }
  bool CanRead(Owner owner, LONGLONG offset, LONGLONG length) {
    LARGE_INTEGER at{.QuadPart = offset};
    LARGE_INTEGER len{.QuadPart = length};
    return FsRtlFastCheckLockForRead(&lock_, &at, &len, owner.key, owner.file, owner.process);
  }
  bool CanWrite(Owner owner, LONGLONG offset, LONGLONG length) {
    LARGE_INTEGER at{.QuadPart = offset};
    LARGE_INTEGER len{.QuadPart = length};
    return FsRtlFastCheckLockForWrite(&lock_, &at, &len, owner.key, owner.file, owner.process);
  }

  // A lock-control IRP from the current process, with one stack location made current.
  PIRP LockIrp(UCHAR minor, PFILE_OBJECT file, LONGLONG offset, LARGE_INTEGER* length, ULONG key, UCHAR flags) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_LOCK_CONTROL;
    stack->MinorFunction = minor;
    stack->Flags = flags;
    stack->FileObject = file;
    stack->Parameters.LockControl.ByteOffset.QuadPart = offset;
    stack->Parameters.LockControl.Length = length;
    stack->Parameters.LockControl.Key = key;
    irp->IoStatus.Status = STATUS_PENDING;
    return irp;
  }

  static NTSTATUS CompleteIrp(PVOID, PIRP irp) {
    completed().push_back({irp, irp->IoStatus.Status});
    return irp->IoStatus.Status;
  }
  static std::vector<std::pair<PIRP, NTSTATUS>>& completed() {
    static std::vector<std::pair<PIRP, NTSTATUS>> list;
    return list;
  }

  FILE_LOCK lock_{};
};

TEST_F(FileLockTest, ConflictsFollowRangeModeAndOwner) {
  const Owner a{kFileA, kProcess1, 1};
  struct Case {
    const char* what;
    Owner owner;
    LONGLONG offset, length;
    bool exclusive;
    NTSTATUS expected;
  };
  ASSERT_EQ(Lock(a, 100, 100, true), STATUS_SUCCESS);    // exclusive [100, 200)
  ASSERT_EQ(Lock(a, 1000, 100, false), STATUS_SUCCESS);  // shared [1000, 1100)
  const Case cases[] = {
      {"touching below", {kFileB, kProcess2, 0}, 0, 100, true, STATUS_SUCCESS},
      {"touching above", {kFileB, kProcess2, 0}, 200, 10, true, STATUS_SUCCESS},
      {"overlap of exclusive, same owner", a, 150, 10, false, STATUS_LOCK_NOT_GRANTED},
      {"overlap of exclusive, other file", {kFileB, kProcess1, 1}, 199, 1, false, STATUS_LOCK_NOT_GRANTED},
      {"shared over shared", {kFileB, kProcess2, 7}, 1050, 100, false, STATUS_SUCCESS},
      {"exclusive over shared", {kFileB, kProcess2, 7}, 1099, 1, true, STATUS_LOCK_NOT_GRANTED},
      {"zero length inside exclusive", {kFileB, kProcess2, 0}, 150, 0, true, STATUS_SUCCESS},
      {"negative offset", a, -1, 10, true, STATUS_INVALID_LOCK_RANGE},
      {"range past 2^64", a, LLONG_MAX, -1, true, STATUS_INVALID_LOCK_RANGE},
      {"range ending at 2^64", a, LLONG_MAX, static_cast<LONGLONG>(0x8000000000000001ull), true, STATUS_SUCCESS},
      {"overlapping the top range", {kFileB, kProcess2, 0}, LLONG_MAX - 5, 10, false, STATUS_LOCK_NOT_GRANTED},
  };
  for (const Case& c : cases) EXPECT_EQ(Lock(c.owner, c.offset, c.length, c.exclusive), c.expected) << c.what;
  EXPECT_TRUE(lock_.FastIoIsQuestionable);
}

TEST_F(FileLockTest, AccessChecksRespectOwnerAndKey) {
  const Owner a{kFileA, kProcess1, 1};
  ASSERT_EQ(Lock(a, 0, 100, true), STATUS_SUCCESS);
  ASSERT_EQ(Lock(a, 200, 100, false), STATUS_SUCCESS);
  EXPECT_TRUE(CanRead(a, 0, 100));
  EXPECT_TRUE(CanWrite(a, 0, 100));
  EXPECT_FALSE(CanRead({kFileA, kProcess1, 2}, 50, 1)) << "another key";
  EXPECT_FALSE(CanRead({kFileA, kProcess2, 1}, 50, 1)) << "another process";
  EXPECT_FALSE(CanWrite({kFileB, kProcess1, 1}, 99, 10)) << "another file object";
  EXPECT_TRUE(CanRead({kFileB, kProcess2, 0}, 200, 100)) << "shared locks let everyone read";
  EXPECT_FALSE(CanWrite(a, 250, 1)) << "and nobody write";
  EXPECT_TRUE(CanWrite({kFileB, kProcess2, 0}, 100, 100));
}

TEST_F(FileLockTest, UnlocksNameOnlyTheirOwnLocks) {
  const Owner a{kFileA, kProcess1, 1};
  const Owner b{kFileA, kProcess2, 1};
  ASSERT_EQ(Lock(a, 0, 10, true), STATUS_SUCCESS);
  ASSERT_EQ(Lock(a, 20, 10, true), STATUS_SUCCESS);
  ASSERT_EQ(Lock({kFileA, kProcess1, 2}, 40, 10, true), STATUS_SUCCESS);
  ASSERT_EQ(Lock(b, 60, 10, true), STATUS_SUCCESS);
  EXPECT_EQ(Unlock(b, 0, 10), STATUS_RANGE_NOT_LOCKED) << "another process";
  EXPECT_EQ(Unlock({kFileA, kProcess1, 9}, 0, 10), STATUS_RANGE_NOT_LOCKED) << "another key";
  EXPECT_EQ(Unlock(a, 0, 9), STATUS_RANGE_NOT_LOCKED) << "another length";
  EXPECT_EQ(Unlock(a, 0, 10), STATUS_SUCCESS);
  EXPECT_EQ(FsRtlFastUnlockAllByKey(&lock_, kFileA, kProcess1, 1, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(CanWrite(b, 20, 10));
  EXPECT_FALSE(CanWrite(b, 40, 10)) << "key 2 keeps its lock";
  EXPECT_EQ(FsRtlFastUnlockAll(&lock_, kFileA, kProcess1, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(lock_.FastIoIsQuestionable) << "process 2 still holds a lock";
  EXPECT_EQ(FsRtlFastUnlockAll(&lock_, kFileA, kProcess2, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(lock_.FastIoIsQuestionable);
}

TEST_F(FileLockTest, WaitingLocksAreGrantedOnReleaseOrEndedByUnlockAll) {
  completed().clear();
  PEPROCESS me = IoGetCurrentProcess();
  ASSERT_EQ(Lock({kFileB, me, 0}, 0, 100, true), STATUS_SUCCESS);
  EXPECT_EQ(Lock({kFileA, me, 0}, 50, 10, true, false), STATUS_PENDING) << "no IRP: declined";

  LARGE_INTEGER length{.QuadPart = 10};
  PIRP granted = LockIrp(IRP_MN_LOCK, kFileA, 50, &length, 0, SL_EXCLUSIVE_LOCK);
  PIRP ended = LockIrp(IRP_MN_LOCK, kFileA, 60, &length, 3, 0);
  PIRP third = LockIrp(IRP_MN_LOCK, kFileB, 95, &length, 0, SL_EXCLUSIVE_LOCK);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, granted, nullptr), STATUS_PENDING);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, ended, nullptr), STATUS_PENDING);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, third, nullptr), STATUS_PENDING);
  EXPECT_TRUE(completed().empty());

  // File A's unlock-all ends both of its waiting requests; file B's keep waiting.
  PIRP unlockAll = LockIrp(IRP_MN_UNLOCK_ALL_BY_KEY, kFileA, 0, &length, 3, 0);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, unlockAll, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(completed().size(), 2u);
  EXPECT_EQ(completed()[0], std::make_pair(ended, STATUS_RANGE_NOT_LOCKED));
  EXPECT_EQ(completed()[1], std::make_pair(unlockAll, STATUS_SUCCESS));

  // Releasing file B's lock grants both waiting requests: [50, 60) and [95, 105) do not overlap.
  LARGE_INTEGER held{.QuadPart = 100};
  PIRP release = LockIrp(IRP_MN_UNLOCK_SINGLE, kFileB, 0, &held, 0, 0);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, release, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(completed().size(), 5u);
  EXPECT_EQ(completed()[2], std::make_pair(granted, STATUS_SUCCESS));
  EXPECT_EQ(completed()[3], std::make_pair(third, STATUS_SUCCESS));
  EXPECT_EQ(completed()[4], std::make_pair(release, STATUS_SUCCESS));
  EXPECT_FALSE(CanWrite({kFileB, me, 0}, 55, 1));

  PIRP cleanup = LockIrp(IRP_MN_UNLOCK_ALL, kFileA, 0, &length, 0, 0);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, cleanup, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(CanWrite({kFileB, me, 0}, 55, 1));
  for (auto& [irp, status] : completed()) IoFreeIrp(irp);
}

TEST_F(FileLockTest, UninitializeEndsWaitingRequests) {
  completed().clear();
  PEPROCESS me = IoGetCurrentProcess();
  ASSERT_EQ(Lock({kFileB, me, 0}, 0, 100, false), STATUS_SUCCESS);
  LARGE_INTEGER length{.QuadPart = 1};
  PIRP waiting = LockIrp(IRP_MN_LOCK, kFileA, 5, &length, 0, SL_EXCLUSIVE_LOCK);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, waiting, nullptr), STATUS_PENDING);
  FsRtlUninitializeFileLock(&lock_);
  ASSERT_EQ(completed().size(), 1u);
  EXPECT_EQ(completed()[0].second, STATUS_RANGE_NOT_LOCKED);
  EXPECT_FALSE(lock_.FastIoIsQuestionable);
  IoFreeIrp(waiting);
}


}  // namespace

namespace {

TEST_F(FileLockTest, CancelledOrClosedWaitingRequestsEndCancelled) {
  completed().clear();
  PEPROCESS me = IoGetCurrentProcess();
  ASSERT_EQ(Lock({kFileB, me, 0}, 0, 100, true), STATUS_SUCCESS);
  LARGE_INTEGER length{.QuadPart = 1};
  PIRP cancelled = LockIrp(IRP_MN_LOCK, kFileA, 5, &length, 0, SL_EXCLUSIVE_LOCK);
  PIRP closed = LockIrp(IRP_MN_LOCK, kFileA, 6, &length, 0, 0);
  PIRP other = LockIrp(IRP_MN_LOCK, kFileA, 200, &length, 0, 0);  // elsewhere: granted at once
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, cancelled, nullptr), STATUS_PENDING);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, closed, nullptr), STATUS_PENDING);
  EXPECT_EQ(FsRtlProcessFileLock(&lock_, other, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(completed().size(), 1u);

  EXPECT_TRUE(IoCancelIrp(cancelled));
  ASSERT_EQ(completed().size(), 2u);
  EXPECT_EQ(completed()[1], std::make_pair(cancelled, STATUS_CANCELLED));
  EXPECT_FALSE(IoCancelIrp(cancelled));  // nothing left to cancel

  jov::kernel::CancelFileObjectRequests(kFileA);
  ASSERT_EQ(completed().size(), 3u);
  EXPECT_EQ(completed()[2], std::make_pair(closed, STATUS_CANCELLED));

  // Neither waits any longer: the releases grant nothing, and the table ends empty.
  EXPECT_EQ(FsRtlFastUnlockAll(&lock_, kFileB, me, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(FsRtlFastUnlockAll(&lock_, kFileA, me, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(completed().size(), 3u);
  EXPECT_FALSE(lock_.FastIoIsQuestionable);
  for (PIRP irp : {cancelled, closed, other}) IoFreeIrp(irp);
}

}  // namespace
