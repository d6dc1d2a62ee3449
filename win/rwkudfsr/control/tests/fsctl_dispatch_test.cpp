// The dispatch of user control requests through the driver's entry: the access rule of the code table
// (code x caller x the handle's access), codes outside the table, codes whose handlers are not part of
// the driver yet, the 12-byte input check, and the small standard requests (oplocks, path names,
// extended DASD access).
#include <gmock/gmock.h>

#include <cstring>

#include "testing/control_fixture.h"

namespace {

class FsctlDispatchTest : public ControlFixture {
 protected:
  // The volume's state a refused request must leave as it was.
  struct Snapshot {
    RWKFS_MOUNT_INFORMATION info;
    ULONG state;
    HANDLE cache;
    bool operator==(const Snapshot& o) const {
      return std::memcmp(&info, &o.info, sizeof(info)) == 0 && state == o.state && cache == o.cache;
    }
  };
  Snapshot Take(PVCB vcb) const { return {vcb->MountInfo, vcb->VcbState, vcb->FsCacheFileHandle}; }
};

struct AccessRow {
  ULONG code;
  YmfsFsctlAccess rule;
};

// Each code of the access rule, from each kind of caller, on a volume handle opened for reading only
// and for reading and writing: refused exactly where the rule says, and a refusal changes nothing.
TEST_F(FsctlDispatchTest, AccessRuleTable) {
  using A = YmfsFsctlAccess;
  const AccessRow rows[] = {
      {RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, A::WriteData}, {RWKFSCTL_ENTER_PRIVILEGED_MODE, A::WriteData},
      {RWKFSCTL_EXIT_PRIVILEGED_MODE, A::WriteData},        {RWKFSCTL_MARK_VOLUME_DIRTY, A::WriteData},
      {RWKFSCTL_SET_VOLUME_LABEL, A::WriteData},            {RWKFSCTL_WRITE_ATTRIBUTE, A::WriteData},
      {RWKFSCTL_REMOVE_FILE_HASH_INFO, A::WriteData},
      {RWKFSCTL_DISABLE_MEDIA_WRITE, A::WriteData},         {RWKFSCTL_ENABLE_MEDIA_WRITE, A::WriteData},
      {RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, A::WriteData},    {RWKFSCTL_SET_ALARM, A::WriteDataOrKernel},
      {RWKFSCTL_COMMIT_NEW_TRACK, A::WriteData},            {RWKFSCTL_DUMP_LOCAL_DATA, A::MachineOwner},
      {RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, A::WriteData}, {RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, A::WriteData},
      {RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, A::OwnerToSuspend},
      {RWKPORTCTL_SET_PATH_THROUGH, A::WriteData},  // last: it removes the cache file
  };
  HANDLE reader = Volume(FILE_READ_DATA);
  HANDLE writer = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  for (const auto& row : rows) {
    ASSERT_NE(YmfsFindFsctlEntry(row.code), nullptr);
    EXPECT_EQ(YmfsFindFsctlEntry(row.code)->Access, row.rule) << std::hex << row.code;
    for (Caller caller : {Caller::Kernel, Caller::Owner, Caller::OtherUser}) {
      for (bool write : {false, true}) {
        // The power request is a suspend: only its refusal here (an allowed one takes the written volume
        // out of service; power_test follows it).
        const bool power = row.rule == A::OwnerToSuspend;
        if (power && caller != Caller::OtherUser) continue;
        const RWKFS_SYSTEM_POWER_INFORMATION suspend{RWKFS_PBT_APMSUSPEND, 0, {}};
        ULONG vote = 0xEEEEEEEE;
        const bool denied = (row.rule == A::WriteData && !write) ||
                            (row.rule == A::WriteDataOrKernel && !write && caller != Caller::Kernel) ||
                            ((row.rule == A::MachineOwner || power) && caller == Caller::OtherUser);
        if (!denied && row.code == RWKPORTCTL_SET_PATH_THROUGH && !(caller == Caller::OtherUser && write)) continue;
        // An allowed COMMIT moves the volume on to the next disc (next_track_test follows it).
        if (!denied && row.code == RWKFSCTL_COMMIT_NEW_TRACK) continue;
        const Snapshot before = Take(vcb);
        drive_->ClearJournal();
        const NTSTATUS status = FsctlAs(caller, write ? writer : reader, row.code, power ? &suspend : nullptr,
                                        power ? sizeof(suspend) : 0, power ? &vote : nullptr, power ? 4 : 0);
        const auto what = ::testing::Message() << std::hex << row.code << " caller " << int(caller) << " write " << write;
        if (denied) {
          EXPECT_EQ(status, STATUS_ACCESS_DENIED) << what;
          EXPECT_TRUE(before == Take(vcb)) << what;
          EXPECT_FALSE(MediumWritten()) << what;
          if (power) {
            EXPECT_EQ(vote, 0xEEEEEEEEu) << what;
          }
        } else if (row.code != RWKFSCTL_ENTER_PRIVILEGED_MODE && row.code != RWKFSCTL_EXIT_PRIVILEGED_MODE) {
          // Entering and leaving privileged mode are refused by their handlers too (no registered
          // process, not the entering handle), with the same status.
          EXPECT_NE(status, STATUS_ACCESS_DENIED) << what;
        }
      }
    }
  }
  EXPECT_EQ(vcb->FsCacheFileHandle, nullptr) << "the allowed path-through ran";
}

TEST_F(FsctlDispatchTest, CodesOutsideTheTable) {
  HANDLE volume = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  const ULONG verifyRangeBuffered = RWKFSCTL_VERIFY_RANGE & ~3u;
  for (ULONG code : {verifyRangeBuffered, FSCTL_INVALIDATE_VOLUMES, 0x00093C03u}) {
    UCHAR buffer[16] = {};
    EXPECT_EQ(FsctlAs(Caller::Owner, volume, code, buffer, 12, buffer, sizeof(buffer)), STATUS_INVALID_DEVICE_REQUEST)
        << std::hex << code;
  }
  EXPECT_EQ(Fsctl(volume, FSCTL_IS_PATHNAME_VALID), STATUS_SUCCESS);
}

// The 12-byte input check on the volume handle's file object, from kernel mode and from user mode, and
// the copy-in and write-back of a user-mode input record.
TEST_F(FsctlDispatchTest, InputParameterCheck) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PFILE_OBJECT volumeObject = nullptr, rootObject = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(volume, 0, IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&volumeObject),
                                      nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(ObReferenceObjectByHandle(root, 0, IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&rootObject),
                                      nullptr),
            STATUS_SUCCESS);
  PIRP irp = IoAllocateIrp(2, FALSE);
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  UCHAR input[12] = {};
  struct Case {
    PFILE_OBJECT object;
    ULONG length;
    PVOID buffer;
    KPROCESSOR_MODE mode;
    NTSTATUS status;
  } cases[] = {
      {rootObject, 12, input, KernelMode, STATUS_INVALID_PARAMETER},
      {volumeObject, 11, input, KernelMode, STATUS_BUFFER_TOO_SMALL},
      {volumeObject, 12, nullptr, KernelMode, STATUS_SUCCESS},
      {volumeObject, 12, input, UserMode, STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    stack->FileObject = c.object;
    stack->Parameters.FileSystemControl.InputBufferLength = c.length;
    stack->Parameters.FileSystemControl.Type3InputBuffer = c.buffer;
    irp->RequestorMode = c.mode;
    PVCB vcb = nullptr;
    PVOID handed = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(YmfsInputParameterCheck(&context, irp, &vcb, &handed), c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(vcb, MountedVcb());
      EXPECT_EQ(handed, c.buffer);
    }
  }
  // A user-mode buffer the caller does not own raises STATUS_INVALID_USER_BUFFER.
  stack->FileObject = volumeObject;
  stack->Parameters.FileSystemControl.Type3InputBuffer = reinterpret_cast<PVOID>(0xFFFF800000001000ull);
  irp->RequestorMode = UserMode;
  PVCB vcb = nullptr;
  PVOID handed = nullptr;
  const NTSTATUS raised = jov::SehTry([&] { return YmfsInputParameterCheck(&context, irp, &vcb, &handed); },
                                      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                                      [](NTSTATUS code) { return code; });
  EXPECT_EQ(raised, STATUS_INVALID_USER_BUFFER);
  EXPECT_FALSE(ExIsResourceAcquiredLite(&MountedVcb()->DriveIoResource));

  // An input record copied in once and its update written back in place, as a range reserve answers.
  UCHAR record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  stack->Parameters.FileSystemControl.Type3InputBuffer = record;
  stack->Parameters.FileSystemControl.InputBufferLength = sizeof(record);
  UCHAR copy[16] = {};
  ASSERT_TRUE(YmfsCopyInput(&context, irp, copy, sizeof(copy)));
  EXPECT_EQ(std::memcmp(copy, record, sizeof(record)), 0);
  EXPECT_EQ(copy[12], 0) << "no more than the caller gave";
  copy[0] = 0xAA;
  ASSERT_TRUE(YmfsWriteBackInput(&context, irp, copy, sizeof(copy)));
  EXPECT_EQ(record[0], 0xAA);
  stack->Parameters.FileSystemControl.Type3InputBuffer = reinterpret_cast<PVOID>(0xFFFF800000001000ull);
  EXPECT_EQ(jov::SehTry(
                [&] {
                  YmfsWriteBackInput(&context, irp, copy, sizeof(record));
                  return STATUS_SUCCESS;
                },
                [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; }),
            STATUS_INVALID_USER_BUFFER);
  IoFreeIrp(irp);
  ObDereferenceObject(volumeObject);
  ObDereferenceObject(rootObject);
}

TEST_F(FsctlDispatchTest, OplocksOnlyOnFilesAndExtendedDasdOnOneVolumeHandle) {
  HANDLE root = Root();
  HANDLE a = Volume();
  HANDLE b = Volume();
  EXPECT_EQ(Fsctl(root, FSCTL_REQUEST_OPLOCK_LEVEL_1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(a, FSCTL_REQUEST_BATCH_OPLOCK), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(root, FSCTL_ALLOW_EXTENDED_DASD_IO), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(root, FSCTL_IS_PATHNAME_VALID), STATUS_SUCCESS);

  const LONGLONG size = MountedVcb()->VolumeFileHeader.FileSize.QuadPart;
  auto readPastEnd = [&](HANDLE h) {
    std::vector<UCHAR> sector(2048);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER offset;
    offset.QuadPart = size;
    return ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, sector.data(), 2048, &offset, nullptr);
  };
  EXPECT_EQ(readPastEnd(a), STATUS_END_OF_FILE);
  ASSERT_EQ(Fsctl(a, FSCTL_ALLOW_EXTENDED_DASD_IO), STATUS_SUCCESS);
  EXPECT_NE(readPastEnd(a), STATUS_END_OF_FILE);
  EXPECT_EQ(readPastEnd(b), STATUS_END_OF_FILE);
}

NTSTATUS CountCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  ++*static_cast<int*>(Context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Requests sent to the driver's own file-system device, with no file object: the volume codes refuse
// it as no volume, and the invalidation goes to its own handler (here with a handle that names nothing);
// each is completed once.
TEST_F(FsctlDispatchTest, RequestsOnTheFileSystemDevice) {
  Volume();
  struct Case {
    ULONG code;
    NTSTATUS status;
  } cases[] = {
      {RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, STATUS_INVALID_PARAMETER},
      {FSCTL_LOCK_VOLUME, STATUS_INVALID_PARAMETER},
      {RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION, STATUS_INVALID_PARAMETER},
      {FSCTL_IS_VOLUME_MOUNTED, STATUS_WRONG_VOLUME},
      {FSCTL_INVALIDATE_VOLUMES, STATUS_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    PIRP irp = IoAllocateIrp(control_->StackSize, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    stack->MinorFunction = IRP_MN_USER_FS_REQUEST;
    stack->Parameters.FileSystemControl.FsControlCode = c.code;
    UCHAR buffer[16] = {};
    stack->Parameters.FileSystemControl.Type3InputBuffer = buffer;
    stack->Parameters.FileSystemControl.InputBufferLength = 8;
    stack->Parameters.FileSystemControl.OutputBufferLength = sizeof(buffer);
    irp->UserBuffer = buffer;
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->RequestorMode = KernelMode;
    int completions = 0;
    IoSetCompletionRoutine(irp, CountCompletion, &completions, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(control_, irp), c.status) << std::hex << c.code;
    EXPECT_EQ(completions, 1) << std::hex << c.code;
    EXPECT_EQ(irp->IoStatus.Status, c.status) << std::hex << c.code;
    IoFreeIrp(irp);
  }
  EXPECT_EQ(MountedVcb()->VcbCondition, VcbGood);
  EXPECT_EQ(Info(MountedVcb()), "(00000000, 00000000, 0)");
}

}  // namespace
