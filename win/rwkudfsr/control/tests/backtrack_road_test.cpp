// The Utility's return of a rewritable cartridge to its initial state through the driver's real
// requests: prevent removal, lock, enter privileged mode, mark BACKTRACK_TO_INITIAL, exit (the
// back-track runs on its work item while another program polls its progress), dismount, unlock, open
// again: the cartridge's discs are erased and the next mount formats disc 0 anew.
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "testing/format_fixture.h"
#include "testing/private_control_fixture.h"
#include "testing/rewritable_cartridge.h"

namespace {

constexpr ACCESS_MASK kWriter = FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE;

class BackTrackRoadTest : public PrivateControlFixture {
 protected:
  static jov::kernel::ProcessIdentity Utility() {
    auto identity = Program(4321, u"C:\\JOV\\JOVUtility.exe");
    identity.CreateTime = 777;
    return identity;
  }
  // A rewritable cartridge with discs 0 to Last formatted, mounted on its last written disc.
  void MountRewritable(ULONG Last) {
    MakeCartridgeDrive(9, 0xE2);
    rewritable::PrepareVcb(vcb_.get(), target_, 9, 0xE2);
    rewritable::FormatDiscs(&irpContext_, vcb_.get(), drive_, Last);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ZwClose(handle_);  // the root's open would keep the lock away
    handle_ = nullptr;
    YmfsFspClose(nullptr);
    ASSERT_NE(MountedVcb(), nullptr);
    ASSERT_EQ(MountedVcb()->MountInfo.MountStatus, 0u);
  }
  NTSTATUS Request(HANDLE Handle, ULONG Code, const void* Input = nullptr, ULONG Length = 0) {
    return Send(Handle, Code, Input, Length, nullptr, 0).status;
  }
  // A volume handle without synchronous I/O, so that a request of one thread does not wait for the
  // request of another (the exit and the progress polls).
  HANDLE AsyncVolumeHandle() {
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\??\\E:");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateFile(&handle, FILE_READ_DATA | FILE_WRITE_DATA, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           FILE_OPEN, 0, nullptr, 0),
              STATUS_SUCCESS);
    if (handle) handles_.push_back(handle);
    return handle;
  }
  // The Utility's steps up to the exit of privileged mode with Policy, through Volume; the exit's
  // status. Another program polls the progress meanwhile, into Seen.
  NTSTATUS LeaveWith(HANDLE Volume, UCHAR Policy, std::vector<RWKFS_BACKTRACK_INFORMATION>* Seen) {
    {
      jov::kernel::CallerProcess caller(Utility());
      EXPECT_EQ(Request(Volume, RWKFSCTL_PREVENT_MEDIA_REMOVAL), STATUS_SUCCESS);
      EXPECT_EQ(Request(Volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
      EXPECT_EQ(Request(Volume, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS), STATUS_SUCCESS);
      EXPECT_EQ(Request(Volume, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
      const RWKFS_MARK_VOLUME_DIRTY_INFO mark{Policy, 0, {0, 0}};
      const NTSTATUS marked = Request(Volume, RWKFSCTL_MARK_VOLUME_DIRTY, &mark, sizeof(mark));
      EXPECT_EQ(marked, STATUS_SUCCESS);
      if (!NT_SUCCESS(marked)) return marked;
    }
    std::atomic<bool> done{false};
    std::thread poller([&] {
      jov::kernel::CallerProcess caller(Program(99));
      while (!done.load()) {
        RWKFS_BACKTRACK_INFORMATION info{};
        if (Send(Volume, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, nullptr, 0, &info, sizeof(info)).status ==
            STATUS_SUCCESS) {
          Seen->push_back(info);
        }
        std::this_thread::yield();
      }
    });
    NTSTATUS exited;
    {
      jov::kernel::CallerProcess caller(Utility());
      exited = Request(Volume, RWKFSCTL_EXIT_PRIVILEGED_MODE);
    }
    done = true;
    poller.join();
    return exited;
  }
  RWKFS_BACKTRACK_INFORMATION Progress(HANDLE Volume) {
    jov::kernel::CallerProcess caller(Utility());
    RWKFS_BACKTRACK_INFORMATION info{};
    EXPECT_EQ(Send(Volume, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, nullptr, 0, &info, sizeof(info)).status,
              STATUS_SUCCESS);
    return info;
  }
  // Dismount, unlock and allow removal, close the handle and open the volume again, which mounts anew.
  void DismountAndMountAgain(HANDLE Volume) {
    {
      jov::kernel::CallerProcess caller(Utility());
      EXPECT_EQ(Request(Volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
      EXPECT_EQ(Request(Volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
      EXPECT_EQ(Request(Volume, RWKFSCTL_ALLOW_MEDIA_REMOVAL), STATUS_SUCCESS);
    }
    CloseHandle(Volume);
    YmfsFspClose(nullptr);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    PVCB vcb = MountedVcb();
    ASSERT_NE(vcb, nullptr);
    EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
    EXPECT_NE(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_NE(vcb->RootDcb, nullptr);
  }
  std::pair<USHORT, ULONG64> Record() { return rewritable::CartridgeRecord(&irpContext_, vcb_.get()); }
  UCHAR LastWritten() { return rewritable::CartridgeLastWritten(&irpContext_, vcb_.get()); }

  std::map<ULONG, rewritable::RollbackPoint> points_;
};

TEST_F(BackTrackRoadTest, UtilityReturnsTheCartridgeToItsInitialState) {
  MountRewritable(2);
  HANDLE volume = AsyncVolumeHandle();
  std::vector<RWKFS_BACKTRACK_INFORMATION> seen;
  ASSERT_EQ(LeaveWith(volume, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL, &seen), STATUS_SUCCESS);

  // From 2 down to 0 the steps are 16, 33, 50, 66, 83 and 100 percent, never going back.
  const std::set<UCHAR> steps{0, 16, 33, 50, 66, 83, 100};
  UCHAR last = 0;
  for (const auto& info : seen) {
    EXPECT_TRUE(steps.count(info.Progress)) << int(info.Progress);
    EXPECT_GE(info.Progress, last);
    last = info.Progress;
  }
  const RWKFS_BACKTRACK_INFORMATION info = Progress(volume);
  EXPECT_EQ(info.Status, RWKFS_BACKTRACK_SUCCEEDED);
  EXPECT_EQ(info.Progress, 100);
  EXPECT_EQ(info.Current, 0);
  EXPECT_EQ(info.Start, 2);
  EXPECT_EQ(info.End, 0);
  EXPECT_EQ(MountedVcb()->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{1, rewritable::kFinalStepDone}));
  EXPECT_EQ(LastWritten(), 0);

  // The next mount's resume only clears the record; disc 0 is formatted anew, a volume that outside
  // readers list as empty.
  DismountAndMountAgain(volume);
  PVCB vcb = MountedVcb();
  EXPECT_EQ(vcb->FileCounts, 0u);
  EXPECT_EQ(vcb->LastWrittenSlot, 0u);
  EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{0, 0}));
  if (!HaveTool("udfinfo") || !HaveTool("7zz")) GTEST_SKIP() << "udfinfo or 7zz missing";
  const auto image = std::filesystem::temp_directory_path() / ("jov-backtrack-" + std::to_string(::getpid()) + ".img");
  drive_->ExportDisc(0, image);
  const auto [code, udfinfo] = Shell("udfinfo " + image.string());
  EXPECT_EQ(code, 0) << udfinfo;
  const auto [zcode, listing] = Shell("7zz l " + image.string());
  std::filesystem::remove(image);
  EXPECT_EQ(zcode, 0) << listing;
  EXPECT_THAT(listing, ::testing::HasSubstr("0 files"));
}

// BACKTRACK to the registry's rollback point on slot 1 of 0-2, whose disc a later flush had moved on:
// the cartridge mounts at the rollback point, the exit erases disc 2 and points disc 1 at the rollback
// point's metadata again, and the next mount gives the volume of that metadata on slot 1.
TEST_F(BackTrackRoadTest, UtilityRollsTheCartridgeBackToItsRollbackPoint) {
  MakeCartridgeDrive(9, 0xE2);
  rewritable::PrepareVcb(vcb_.get(), target_, 9, 0xE2);
  points_ = rewritable::FormatDiscs(&irpContext_, vcb_.get(), drive_, 2);
  rewritable::MoveMetadataEntry(&irpContext_, vcb_.get(), drive_, 1, 64);
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::CreateKey(RWKFS_ROLLBACK_KEY, &key), STATUS_SUCCESS);
  const std::u16string id = u"SN-m0";
  ASSERT_EQ(key.SetValue(u"MediaUniqueID", REG_SZ, id.c_str(), (id.size() + 1) * sizeof(WCHAR)), STATUS_SUCCESS);
  for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"SlotNumber", 1},
                                    {u"MetadataFELsn", points_[1].metadataEntry},
                                    {u"FSDLsn", points_[1].fileSet},
                                    {u"OperationMode", 0}}) {
    ASSERT_EQ(key.SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
  }
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ZwClose(handle_);
  handle_ = nullptr;
  YmfsFspClose(nullptr);
  ASSERT_NE(MountedVcb(), nullptr);
  ASSERT_TRUE(MountedVcb()->UseRollbackPoint);

  HANDLE volume = AsyncVolumeHandle();
  std::vector<RWKFS_BACKTRACK_INFORMATION> seen;
  ASSERT_EQ(LeaveWith(volume, RWKFS_FLUSH_POLICY_BACKTRACK, &seen), STATUS_SUCCESS);
  const RWKFS_BACKTRACK_INFORMATION info = Progress(volume);
  EXPECT_EQ(info.Status, RWKFS_BACKTRACK_SUCCEEDED);
  EXPECT_EQ(info.Start, 2);
  EXPECT_EQ(info.End, 1);
  EXPECT_EQ(LastWritten(), 1);

  DismountAndMountAgain(volume);
  PVCB vcb = MountedVcb();
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  EXPECT_EQ(vcb->PhysicalPartition.StartLsn + vcb->Metadata.FeRsn, points_[1].metadataEntry);
  EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{0, 0}));
  vcb_->SlotNumber = 0xFFFFFFFF;  // the mounts moved the drive: the test's Vcb knows no disc
  ASSERT_EQ(rewritable::LoadSlot(&irpContext_, vcb_.get(), 2), STATUS_SUCCESS);
  EXPECT_EQ(rewritable::TagAt(drive_, 0x100), 0);
}

// The progress request refuses a buffer of 7 bytes, and a write-once volume, whose state it leaves.
TEST_F(BackTrackRoadTest, ProgressRequestRefusals) {
  MountRewritable(0);
  HANDLE volume = OpenHandle(u"", kWriter);
  jov::kernel::CallerProcess caller(Utility());
  UCHAR small[7] = {};
  EXPECT_EQ(Send(volume, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, nullptr, 0, small, sizeof(small)).status,
            STATUS_BUFFER_TOO_SMALL);
  PVCB vcb = MountedVcb();
  vcb->MountInfo.MediumType = 0xF1;
  RWKFS_BACKTRACK_INFORMATION info{};
  EXPECT_EQ(Send(volume, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, nullptr, 0, &info, sizeof(info)).status,
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb->MountInfo.AccessMode, 0u);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
  vcb->MountInfo.MediumType = 0xE2;
}

}  // namespace
