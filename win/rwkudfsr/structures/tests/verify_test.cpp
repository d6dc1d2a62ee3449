#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

// A device above the unit's storage device, as the volume's target: it notes the check-verify requests
// that pass a volume marked for verification ("check verify") and fails them with the status the test
// chooses (one the unit cannot give, such as a device that is gone); everything else, and a check
// that may pass, goes down to the unit, which answers with its own media change count.
struct CheckVerifyGate {
  static inline PDEVICE_OBJECT lower = nullptr;
  static inline NTSTATUS status = STATUS_SUCCESS;
  static NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == YMFS_IOCTL_DISK_CHECK_VERIFY &&
        (stack->Flags & SL_OVERRIDE_VERIFY_VOLUME)) {
      StandInCalls::Add("check verify");
      if (!NT_SUCCESS(status)) {
        Irp->IoStatus.Status = status;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return status;
      }
    }
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(lower, Irp);
  }
};

class VerifyTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    PDEVICE_OBJECT gate = nullptr;
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &gate), STATUS_SUCCESS);
    gate->StackSize = static_cast<CCHAR>(target_->StackSize + 1);
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = CheckVerifyGate::DeviceControl;
    CheckVerifyGate::lower = target_;
    CheckVerifyGate::status = STATUS_SUCCESS;
    // The volume holds its target as the mount leaves it: referenced.
    ObReferenceObject(gate);
    ObDereferenceObject(vcb_->TargetDeviceObject);
    vcb_->TargetDeviceObject = gate;
  }
  // The media change count the unit reports now.
  ULONG UnitChangeCount() {
    ULONG count = 0;
    EXPECT_EQ(YmfsPerformDevIoCtrl(&context_, YMFS_IOCTL_DISK_CHECK_VERIFY, target_, nullptr, 0, &count, sizeof(count),
                                   FALSE, TRUE, nullptr, FALSE),
              STATUS_SUCCESS);
    return count;
  }
  void TearDown() override {
    for (PIRP irp : irps_) {
      // A posted read has its buffer locked; the completion kept the IRP, so its MDL is ours to free.
      if (PMDL mdl = irp->MdlAddress) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
      }
      IoFreeIrp(irp);
    }
    LifecycleTest::TearDown();
  }
  // A request on the volume device; the context describes it as the dispatch layer would.
  PIRP Request(UCHAR major, UCHAR minor = 0, ULONG fsControlCode = 0) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    irps_.push_back(irp);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    stack->DeviceObject = volumeDevice_;
    stack->FileObject = &file_;
    stack->Parameters.FileSystemControl.FsControlCode = fsControlCode;
    KeInitializeEvent(&completed_, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, Completed, &completed_, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    context_.OriginatingIrp = irp;
    context_.MajorFunction = major;
    context_.MinorFunction = minor;
    return irp;
  }
  bool Marked() const { return (realDevice_.Flags & DO_VERIFY_VOLUME) != 0; }
  // The request's context as the frame makes it, from the driver's lookaside list: completing or
  // posting the request takes it.
  PIRP_CONTEXT Pooled() {
    auto context = static_cast<PIRP_CONTEXT>(YmfsAllocateFromNPagedLookaside(&YmfsIrpContextLookasideList));
    *context = context_;
    return context;
  }
  // Keeps the completed IRP for the test.
  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID Event) {
    KeSetEvent(static_cast<PKEVENT>(Event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  KEVENT completed_{};
  FILE_OBJECT file_{};
  std::vector<PIRP> irps_;
};

TEST_F(VerifyTest, TheQuickCheckJudgesTheVolumeByItsCondition) {
  struct Case {
    const char* what;
    ULONG condition;
    ULONG state;
    ULONG writeProtect;
    UCHAR major;
    ULONG fsControlCode;
    NTSTATUS raised;
    bool marked;
  };
  const Case cases[] = {
      {"readable reasons only, write", VcbGood, 0, 0x00080800, IRP_MJ_WRITE, 0, STATUS_SUCCESS, false},
      {"protected, read", VcbGood, 0, 0x1, IRP_MJ_READ, 0, STATUS_SUCCESS, false},
      {"protected, write", VcbGood, 0, 0x1, IRP_MJ_WRITE, 0, STATUS_MEDIA_WRITE_PROTECTED, true},
      {"protected, mark dirty", VcbGood, 0, 0x4000, IRP_MJ_FILE_SYSTEM_CONTROL, YMFS_FSCTL_MARK_VOLUME_DIRTY,
       STATUS_MEDIA_WRITE_PROTECTED, true},
      {"protected, other control", VcbGood, 0, 0x4000, IRP_MJ_FILE_SYSTEM_CONTROL, 0x00090018, STATUS_SUCCESS, false},
      {"medium changed", VcbMediumChanged, 0, 0, IRP_MJ_READ, 0, STATUS_WRONG_VOLUME, false},
      {"dismounted", VcbInvalid, VCB_STATE_FLAG_DISMOUNTED, 0, IRP_MJ_READ, 0, STATUS_VOLUME_DISMOUNTED, false},
      {"invalid", VcbInvalid, 0, 0, IRP_MJ_READ, 0, STATUS_FILE_INVALID, false},
      {"deleted", VcbDeleted, 0, 0, IRP_MJ_READ, 0, STATUS_DISK_CORRUPT_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    realDevice_.Flags = 0;
    vcb_->VcbCondition = c.condition;
    vcb_->VcbState = c.state;
    vcb_->MountInfo = {};
    vcb_->MountInfo.WriteProtectReasonFlags = c.writeProtect;
    Request(c.major, IRP_MN_USER_FS_REQUEST, c.fsControlCode);
    EXPECT_EQ(Raised([&] { YmfsQuickVerifyVcb_Real(&context_, vcb_); }), c.raised);
    EXPECT_EQ(Marked(), c.marked);
    if (c.raised == STATUS_DISK_CORRUPT_ERROR) {
      EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    }
  }
  vcb_->VcbCondition = VcbGood;
}

TEST_F(VerifyTest, TheFullCheckMarksTheDeviceWhenTheMediumMayHaveChanged) {
  struct Case {
    const char* what;
    UCHAR manualChange;
    ULONG condition;
    NTSTATUS drive;
    bool anotherCount;  // the unit's media change count is not the one the volume was mounted with
    bool marked;
    NTSTATUS raised;
  };
  const Case cases[] = {
      {"same count", 0, VcbGood, STATUS_SUCCESS, false, false, STATUS_SUCCESS},
      {"another count", 0, VcbGood, STATUS_SUCCESS, true, true, STATUS_VERIFY_REQUIRED},
      {"another count, manual change mode", 1, VcbGood, STATUS_SUCCESS, true, false, STATUS_SUCCESS},
      {"no medium, manual change mode", 1, VcbGood, STATUS_NO_MEDIA_IN_DEVICE, false, true, STATUS_VERIFY_REQUIRED},
      {"not ready on a changed volume", 0, VcbMediumChanged, STATUS_DEVICE_NOT_READY, false, false,
       STATUS_DEVICE_NOT_READY},
      {"drive error", 0, VcbGood, STATUS_IO_DEVICE_ERROR, false, true, STATUS_VERIFY_REQUIRED},
      {"other failure", 0, VcbGood, STATUS_INVALID_PARAMETER, false, false, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    realDevice_.Flags = 0;
    vcb_->IsManualChangeMode = c.manualChange;
    vcb_->ChangeCount = UnitChangeCount() + (c.anotherCount ? 1 : 0);
    vcb_->VcbCondition = c.condition;
    CheckVerifyGate::status = c.drive;
    Request(IRP_MJ_CREATE);
    const NTSTATUS raised = Raised([&] { YmfsVerifyVcb(&context_, vcb_, "YmfsCommonCreate"); });
    // A good volume whose count is the same passes the quick check; a changed one fails it.
    EXPECT_EQ(raised, c.raised == STATUS_SUCCESS && c.condition != VcbGood ? STATUS_WRONG_VOLUME : c.raised);
    EXPECT_EQ(Marked(), c.marked);
  }
  // A device already marked is not asked again.
  realDevice_.Flags |= DO_VERIFY_VOLUME;
  StandInCalls::calls.clear();
  EXPECT_EQ(Raised([&] { YmfsVerifyVcb(&context_, vcb_, "YmfsCommonCreate"); }), STATUS_VERIFY_REQUIRED);
  EXPECT_TRUE(StandInCalls::calls.empty());
  EXPECT_EQ(TakeDeviceToVerify(), &realDevice_);
  vcb_->VcbCondition = VcbGood;
}

// A volume whose VPB the device no longer carries (mounted afresh, or another cartridge in) leaves
// the device alone: the change it sees belongs to the volume mounted now, whose mount a mark would
// send to a verification.
TEST_F(VerifyTest, AVolumeTheDeviceNoLongerCarriesDoesNotMarkIt) {
  VPB next{};
  next.Type = IO_TYPE_VPB;
  next.RealDevice = &realDevice_;
  realDevice_.Vpb = &next;
  realDevice_.Flags = 0;
  vcb_->VcbCondition = VcbMediumChanged;
  vcb_->ChangeCount = UnitChangeCount() + 1;
  Request(IRP_MJ_CREATE);
  EXPECT_EQ(Raised([&] { YmfsVerifyVcb(&context_, vcb_, "YmfsDeferredCleanVolume"); }), STATUS_WRONG_VOLUME);
  EXPECT_FALSE(Marked());
  realDevice_.Vpb = &vpb_;
  vcb_->VcbCondition = VcbGood;
}

TEST_F(VerifyTest, AFileCheckVerifiesTheFileAndItsWaitingAncestors) {
  ASSERT_TRUE(Root());
  PDCB a = Dir(vcb_->RootDcb, u"a", 1);
  PDCB b = Dir(a, u"b", 2);
  PFCB file = File(b, u"file", 3);
  vcb_->RootDcb->FcbCondition = FcbNeedsToBeVerified;
  a->FcbCondition = FcbGood;
  b->FcbCondition = FcbNeedsToBeVerified;
  file->FcbCondition = FcbNeedsToBeVerified;
  Request(IRP_MJ_QUERY_INFORMATION);
  YmfsVerifyFcb_Real(&context_, file);
  EXPECT_EQ(file->FcbCondition, FcbGood);
  EXPECT_EQ(b->FcbCondition, FcbGood);
  EXPECT_EQ(vcb_->RootDcb->FcbCondition, FcbNeedsToBeVerified);
}

TEST_F(VerifyTest, AFileCheckRefusesWhatCannotBeServed) {
  ASSERT_TRUE(Root());
  PFCB file = File(vcb_->RootDcb, u"file", 1);
  struct Case {
    const char* what;
    ULONG fcbCondition;
    ULONG vcbState;
    ULONG accessMode;
    ULONG mountStatus;
    NTSTATUS raised;
  };
  const Case cases[] = {
      {"good", FcbGood, 0, 0, 0, STATUS_SUCCESS},
      {"not initialised", FcbNeedsToBeInitialized, 0, 0, 0, STATUS_FILE_INVALID},
      {"bad", FcbBad, 0, 0, 0, STATUS_FILE_INVALID},
      {"unknown condition", 9, 0, 0, 0, STATUS_DISK_CORRUPT_ERROR},
      {"dismounted", FcbGood, VCB_STATE_FLAG_DISMOUNTED, 0, 0, STATUS_VOLUME_DISMOUNTED},
      {"raw, unrecognised", FcbGood, 0, RWKFS_ACCESS_MODE_RAW, 0x80000010, STATUS_UNRECOGNIZED_VOLUME},
      {"raw", FcbGood, 0, RWKFS_ACCESS_MODE_RAW, RWKFS_MOUNT_STATUS_RAW, STATUS_FILE_CORRUPT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file->FcbCondition = c.fcbCondition;
    vcb_->VcbState = c.vcbState;
    vcb_->MountInfo = {};
    vcb_->MountInfo.AccessMode = c.accessMode;
    vcb_->MountInfo.MountStatus = c.mountStatus;
    Request(IRP_MJ_QUERY_INFORMATION);
    EXPECT_EQ(Raised([&] { YmfsVerifyFcb_Real(&context_, file); }), c.raised);
  }
  vcb_->VcbState = 0;
}

TEST_F(VerifyTest, DeletedFilesAndTheVerifyingThreadPassAMarkedDevice) {
  ASSERT_TRUE(Root());
  PFCB deleted = File(vcb_->RootDcb, u"gone", 1);
  deleted->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  deleted->FcbCondition = FcbGood;
  PFCB main = File(vcb_->RootDcb, u"main", 2);
  main->FcbCondition = FcbGood;
  PDCB orphan = StreamDir(main);
  orphan->FcbCondition = FcbGood;
  orphan->MainFcb = nullptr;  // its main file was deleted while a stream stayed open
  realDevice_.Flags |= DO_VERIFY_VOLUME;
  Request(IRP_MJ_QUERY_INFORMATION);

  EXPECT_EQ(Raised([&] { YmfsVerifyFcb_Real(&context_, deleted); }), STATUS_SUCCESS);
  EXPECT_EQ(Raised([&] { YmfsVerifyFcb_Real(&context_, orphan); }), STATUS_VERIFY_REQUIRED);
  vcb_->VerifyThread = KeGetCurrentThread();
  EXPECT_EQ(Raised([&] { YmfsVerifyFcb_Real(&context_, orphan); }), STATUS_SUCCESS);
  vcb_->VerifyThread = nullptr;
  main->StreamDcb = orphan;
}

TEST_F(VerifyTest, AVolumeCreateAfterAMediumChangeIsRemounted) {
  ASSERT_TRUE(Root());
  realDevice_.Flags |= DO_VERIFY_VOLUME;
  vcb_->ChangeCount = UnitChangeCount() + 1;
  StartLog(1);
  // The volume verification finds another medium.
  DispatchStandIns::onVerifyVolume = [](PDEVICE_OBJECT device) {
    device->Flags &= ~DO_VERIFY_VOLUME;
    auto* extension = static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(device->Vpb->DeviceObject->DeviceExtension);
    extension->Vcb.VcbCondition = VcbMediumChanged;
  };
  PIRP irp = Request(IRP_MJ_CREATE);
  EXPECT_EQ(YmfsPerformVerify(Pooled(), irp, &realDevice_), STATUS_REPARSE);
  VolumeDeleted();
  EXPECT_EQ(KeReadStateEvent(&completed_), 1);
  EXPECT_EQ(irp->IoStatus.Information, IO_REMOUNT);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_REPARSE);
  EXPECT_EQ(StandInCalls::calls, (std::vector<std::string>{"check verify", "verify volume raw allowed"}));
  // The volume's unmount is reported.
  EXPECT_TRUE(UnmountReported(StopLogText()));
}

// A create that reaches the volume after another request's verification found the medium changed (it
// took the old VPB before the device got its fresh one) goes to the volume now on the device, as a
// create that verifies itself does; a create relative to a file of the old volume and any other request
// on it fail.
TEST_F(VerifyTest, ACreateThatMeetsAVolumeWhoseMediumChangedIsRemounted) {
  const struct {
    const char* what;
    UCHAR major;
    bool related;
    NTSTATUS status;
    ULONG_PTR information;
  } cases[] = {
      {"volume create", IRP_MJ_CREATE, false, STATUS_REPARSE, IO_REMOUNT},
      {"relative create", IRP_MJ_CREATE, true, STATUS_WRONG_VOLUME, 0},
      {"read", IRP_MJ_READ, false, STATUS_WRONG_VOLUME, 0},
  };
  FILE_OBJECT related{};
  vcb_->VcbCondition = VcbMediumChanged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PIRP irp = Request(c.major);
    file_.RelatedFileObject = c.related ? &related : nullptr;
    const NTSTATUS raised = Raised([&] { YmfsQuickVerifyVcb_Real(&context_, vcb_); });
    ASSERT_EQ(raised, STATUS_WRONG_VOLUME);
    EXPECT_EQ(YmfsProcessException(Pooled(), irp, raised), c.status);
    EXPECT_EQ(KeReadStateEvent(&completed_), 1);
    EXPECT_EQ(irp->IoStatus.Status, c.status);
    EXPECT_EQ(irp->IoStatus.Information, c.information);
  }
  file_.RelatedFileObject = nullptr;
  vcb_->VcbCondition = VcbGood;
}

// On system version 6.1 a write that meets a verify fails at once and the volume is not verified; on
// any other version, and for any other request, the verification runs.
TEST_F(VerifyTest, AWriteThatMeetsAVerifyOnSystemVersion61Fails) {
  struct Case {
    const char* what;
    ULONG major;
    ULONG minor;
    UCHAR request;
    NTSTATUS result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"write on 6.1", 6, 1, IRP_MJ_WRITE, STATUS_DRIVER_INTERNAL_ERROR, {}},
      {"read on 6.1", 6, 1, IRP_MJ_READ, STATUS_PENDING, {"check verify", "verify volume"}},
      {"write on 10.0", 10, 0, IRP_MJ_WRITE, STATUS_PENDING, {"check verify", "verify volume"}},
  };
  ASSERT_TRUE(Root());
  const ULONG major = YmfsOsMajorVersion, minor = YmfsOsMinorVersion;
  vcb_->OpenFileCount = 1;
  context_.Vcb = vcb_;
  // The frame verifies only a device it can tell as one.
  realDevice_.Type = IO_TYPE_DEVICE;
  DispatchStandIns::onVerifyVolume = [](PDEVICE_OBJECT device) { device->Flags &= ~DO_VERIFY_VOLUME; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YmfsOsMajorVersion = c.major;
    YmfsOsMinorVersion = c.minor;
    StandInCalls::calls.clear();
    CheckVerifyGate::status = STATUS_SUCCESS;
    realDevice_.Flags |= DO_VERIFY_VOLUME;
    IoSetDeviceToVerify(PsGetCurrentThread(), &realDevice_);
    PIRP irp = Request(c.request);
    EXPECT_EQ(YmfsProcessException(Pooled(), irp, STATUS_VERIFY_REQUIRED), c.result);
    KeWaitForSingleObject(&completed_, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(StandInCalls::calls, c.calls);
    if (c.result == STATUS_DRIVER_INTERNAL_ERROR) {
      EXPECT_EQ(irp->IoStatus.Status, STATUS_DRIVER_INTERNAL_ERROR);
      EXPECT_TRUE(Marked());
    }
    TakeDeviceToVerify();
  }
  YmfsOsMajorVersion = major;
  YmfsOsMinorVersion = minor;
  realDevice_.Flags &= ~DO_VERIFY_VOLUME;
  realDevice_.Type = 0;
  context_.Vcb = nullptr;
  vcb_->OpenFileCount = 0;
}

TEST_F(VerifyTest, RequestsGoThroughAgainAfterAVerification) {
  struct Case {
    const char* what;
    UCHAR major;
    UCHAR minor;
    ULONG code;  // the control code: a writer's request, or none
    NTSTATUS drive;
    NTSTATUS result;
    std::vector<std::string> calls;
    NTSTATUS completion;  // the status the IRP is completed with
  };
  // A posted request reaches the worker, which completes it as STATUS_INVALID_DEVICE_REQUEST here: no
  // request entry is installed.
  const std::vector<Case> cases = {
      {"read", IRP_MJ_READ, 0, 0, STATUS_SUCCESS, STATUS_PENDING, {"check verify", "verify volume"},
       STATUS_INVALID_DEVICE_REQUEST},
      {"writer request", IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, 0x9345F, STATUS_SUCCESS, STATUS_RETRY,
       {"check verify", "verify volume"}, STATUS_RETRY},
      {"mount", IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_MOUNT_VOLUME, 0, STATUS_SUCCESS, STATUS_PENDING, {},
       STATUS_INVALID_DEVICE_REQUEST},
      {"device gone", IRP_MJ_READ, 0, 0, STATUS_NO_SUCH_DEVICE, STATUS_NO_SUCH_DEVICE, {"check verify"},
       STATUS_NO_SUCH_DEVICE},
      {"drive failure", IRP_MJ_READ, 0, 0, STATUS_IO_DEVICE_ERROR, STATUS_SUCCESS, {"check verify"},
       STATUS_WRONG_VOLUME},
  };
  ASSERT_TRUE(Root());
  vcb_->OpenFileCount = 1;
  DispatchStandIns::onVerifyVolume = [](PDEVICE_OBJECT device) { device->Flags &= ~DO_VERIFY_VOLUME; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInCalls::calls.clear();
    CheckVerifyGate::status = c.drive;
    realDevice_.Flags |= DO_VERIFY_VOLUME;
    vcb_->VcbCondition = VcbGood;
    PIRP irp = Request(c.major, c.minor, c.code);
    // A drive that fails makes the volume the wrong one; the request fails with it.
    const NTSTATUS expected = c.result == STATUS_SUCCESS ? STATUS_WRONG_VOLUME : c.result;
    if (c.drive == STATUS_IO_DEVICE_ERROR) vcb_->VcbCondition = VcbMediumChanged;
    EXPECT_EQ(YmfsPerformVerify(Pooled(), irp, &realDevice_), expected);
    KeWaitForSingleObject(&completed_, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(irp->IoStatus.Status, c.completion);
    EXPECT_EQ(StandInCalls::calls, c.calls);
    // A drive that cannot answer names the device for the pop-up.
    EXPECT_EQ(TakeDeviceToVerify(), c.drive == STATUS_SUCCESS ? nullptr : &realDevice_);
  }
  vcb_->VcbCondition = VcbGood;
  vcb_->OpenFileCount = 0;
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
