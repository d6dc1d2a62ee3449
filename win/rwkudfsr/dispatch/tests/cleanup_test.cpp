// Cleanup ends what its handle began, through the driver's entries on a mounted formatted cartridge: the
// protection from change of a volume handle that never ended it, a volume handle's eject prevention, the
// control option a file handle switched on, the change report of a modified file, the recovery's cached
// data of a file's last handle, the paging writes of a cached handle's flush, and the change-notify
// requests of a folder deleted with its handle.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control/volume_protection.h"
#include "kernel/zw_notify.h"
#include "testing/sent_request.h"
#include "testing/write_in_flight.h"
#include "testing/writer_request_fixture.h"

namespace {

class CleanupTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    vcb_ = MountFormatted();
    ASSERT_NE(vcb_, nullptr);
  }
  static PCCB CcbOf(PFILE_OBJECT object) { return static_cast<PCCB>(object->FsContext2); }

  // A change-notify request of the folder's handle, waiting on a thread of its own.
  class Waiter {
   public:
    Waiter(PVCB Vcb, HANDLE Folder, ULONG Filter) {
      thread_ = std::thread([this, Folder, Filter] {
        status_ = ZwNotifyChangeDirectoryFile(Folder, nullptr, nullptr, nullptr, &iosb_, buffer_, sizeof buffer_,
                                              Filter, FALSE);
      });
      // The request is registered (the folder's first) before the test goes on.
      for (int i = 0; i < 5000 && status_ == STATUS_PENDING && IsListEmpty(&Vcb->DirNotifyList); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Waiter() {
      if (thread_.joinable()) thread_.join();
    }
    // Whether the request ended within a while.
    bool Ended() {
      for (int i = 0; i < 200 && status_ == STATUS_PENDING; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return status_ != STATUS_PENDING;
    }
    NTSTATUS Join() {
      thread_.join();
      return status_;
    }
    const FILE_NOTIFY_INFORMATION* Record() const { return reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_); }
    ULONG_PTR Information() const { return iosb_.Information; }

   private:
    std::thread thread_;
    std::atomic<NTSTATUS> status_{STATUS_PENDING};
    IO_STATUS_BLOCK iosb_{};
    alignas(8) UCHAR buffer_[512] = {};
  };
};

// A program that protects the volume and ends (or is killed) without unprotecting it: the cleanup of its
// handle ends the protection, and the volume, whose tree the program may have read half, is raw. No later
// handle passes for the gone one.
TEST_F(CleanupTest, TheProtectingHandleEndsItsProtectionAndLeavesTheVolumeRaw) {
  HANDLE other = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  HANDLE protector = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  ASSERT_EQ(Fsctl(protector, RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_SUCCESS);
  ASSERT_EQ(vcb_->CcbProtectVolume, CcbOf(FileObjectOf(protector)));
  // The cleanup of another handle changes nothing of it.
  Close(other);
  EXPECT_EQ(vcb_->CcbProtectVolume, CcbOf(FileObjectOf(protector)));
  EXPECT_EQ(Info(vcb_), "(00000000, 00100000, 0)");

  Close(protector);
  EXPECT_EQ(vcb_->CcbProtectVolume, nullptr);
  EXPECT_FALSE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE);
  EXPECT_EQ(Info(vcb_), "(80000001, 00080000, 2)");
}

// A volume handle's eject prevention, never allowed again, is given back with the handle, and no longer
// counts among the programs' preventions.
TEST_F(CleanupTest, AVolumeHandlesEjectPreventionEndsWithIt) {
  const ULONG holds = vcb_->PreventEjectionCount;
  HANDLE volume = VolumeHandle();
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_PREVENT_MEDIA_REMOVAL, nullptr, 0).status, STATUS_SUCCESS);
  ASSERT_EQ(vcb_->ExternalPreventEjectionCount, 1u);
  Close(volume);
  EXPECT_EQ(vcb_->ExternalPreventEjectionCount, 0u);
  EXPECT_EQ(vcb_->PreventEjectionCount, holds);
}

// The control option a handle switched on (the writer's allocation) is off after its cleanup, also while
// another handle keeps the file open.
TEST_F(CleanupTest, TheControlOptionEndsWithItsHandle) {
  HANDLE writer = WriterFile(u"\\w.bin");
  ASSERT_NE(writer, nullptr);
  HANDLE reader = nullptr;
  ASSERT_EQ(Create(u"\\w.bin", &reader, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  PFCB fcb = FcbOf(reader);
  ASSERT_TRUE(fcb->FcbState & FCB_STATE_WRITER_ALLOCATION);
  Close(writer);
  EXPECT_FALSE(fcb->FcbState & FCB_STATE_WRITER_ALLOCATION);
  EXPECT_FALSE(fcb->FcbState & FCB_STATE_CACHE_MISS_FORCED);
}

// The cleanup of a modified file reports its last-access change to the folder's watchers.
TEST_F(CleanupTest, AModifiedFileReportsItsLastAccessChange) {
  HANDLE root = nullptr;
  ASSERT_EQ(Create(u"\\", &root, FILE_OPEN, FILE_DIRECTORY_FILE, FILE_LIST_DIRECTORY | SYNCHRONIZE), STATUS_SUCCESS);
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\m.txt", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  FileObjectOf(file)->Flags |= FO_FILE_MODIFIED;
  Waiter waiter(vcb_, root, FILE_NOTIFY_CHANGE_LAST_ACCESS);
  Close(file);
  const bool reported = waiter.Ended();
  if (!reported) Close(root);  // lets the waiter go
  ASSERT_EQ(waiter.Join(), STATUS_SUCCESS);
  EXPECT_TRUE(reported);
  ASSERT_GT(waiter.Information(), sizeof(FILE_NOTIFY_INFORMATION) - sizeof(WCHAR));
  EXPECT_EQ(waiter.Record()->Action, FILE_ACTION_MODIFIED);
  EXPECT_EQ(std::u16string(waiter.Record()->FileName, waiter.Record()->FileNameLength / sizeof(WCHAR)), u"m.txt");
}

// The data the recovery rebuilt for a file's handles (its local-cache buffer) goes with the last handle.
TEST_F(CleanupTest, TheRecoverysCachedDataGoesWithTheLastHandle) {
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(Create(u"\\r.bin", &first, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"\\r.bin", &second, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  PFCB fcb = FcbOf(first);
  YQE4666R_RECORD record{};
  record.CacheStatus = 1;
  fcb->YQE4666R = &record;
  // The file object stays referenced, so that the close does not free the FCB before it is looked at.
  PFILE_OBJECT object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(second, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
            STATUS_SUCCESS);
  Close(first);
  EXPECT_EQ(record.CacheStatus, 1u) << "another handle is open";
  Close(second);
  EXPECT_EQ(record.CacheStatus, 0u);
  fcb->YQE4666R = nullptr;
  ObDereferenceObject(object);
}

// The last cached handle of a file whose other handles are all non-cached flushes the cache and purges
// it only when the paging writes in flight are over.
TEST_F(CleanupTest, TheCachedHandlesPurgeWaitsForThePagingWrites) {
  constexpr ULONG kRubBlocks = 32;
  HANDLE cached = nullptr, direct = nullptr;
  ASSERT_EQ(Create(u"\\c.bin", &cached, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Lay(cached, kRubBlocks), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"\\c.bin", &direct, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING,
                   GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  ASSERT_EQ(Write(cached, Pattern(65536 - 1096, 7), 0), STATUS_SUCCESS);  // within the RUB, to its last sector
  PFCB fcb = FcbOf(cached);
  // The data section a cached file has on the system (the platform's cache keeps none of its own).
  int section = 0;
  fcb->NonPaged->SectionObjectPointers.DataSectionObject = &section;
  std::erase(handles_, cached);
  const ULONGLONG resident = jov::kernel::CcResidentBytes();
  ULONGLONG residentWhileWaiting = 0;
  bool waited = false;
  EXPECT_EQ(WriteInFlight::WaitsFor(
                fcb->Header.PagingIoResource, [&] { return ZwClose(cached); }, &waited,
                [&] { residentWhileWaiting = jov::kernel::CcResidentBytes(); }),
            STATUS_SUCCESS);
  fcb->NonPaged->SectionObjectPointers.DataSectionObject = nullptr;
  EXPECT_TRUE(waited);
  EXPECT_EQ(residentWhileWaiting, resident) << "nothing purged while the paging write is in flight";
  EXPECT_LT(jov::kernel::CcResidentBytes(), resident);
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u) << "flushed before the purge";
  EXPECT_EQ(fcb->UncleanCount, 1u);
}

// A folder deleted with its handle ends that handle's change-notify requests as for a deleted folder.
TEST_F(CleanupTest, ADeletedFoldersRequestsEndAsDeletePending) {
  HANDLE folder = nullptr;
  ASSERT_EQ(Create(u"\\gone", &folder, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   FILE_LIST_DIRECTORY | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  Waiter waiter(vcb_, folder, FILE_NOTIFY_CHANGE_FILE_NAME);
  // The cleanup as the I/O manager sends it for the last handle (its close would cancel the request
  // first).
  SentRequest cleanup(FileObjectOf(folder), IRP_MJ_CLEANUP, 0);
  cleanup.Send();
  cleanup.Wait();
  EXPECT_EQ(cleanup.status, STATUS_SUCCESS);
  EXPECT_EQ(waiter.Join(), STATUS_DELETE_PENDING);
}

}  // namespace
