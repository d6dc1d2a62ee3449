// A mounted volume for the lifecycle tests: a volume device whose extension holds the VCB, initialised as
// the mount does, on a VPB of a real device, with its tree built from File Set and File Identifier
// Descriptors of the test writer. The volume's target is a storage device over an emulated unit (drive
// type 12, a write-once cartridge whose cartridge memory holds a format's volume record), so that the
// drive and cartridge-memory services run for real. The services of unbuilt parts answer from
// testing/stand_ins.h, which the test source includes once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "mount/mount_sequence.h"
#include "testing/drive_fixture.h"
#include "testing/driver_log.h"
#include "structures/fcb_lifecycle.h"
#include "testing/udf_image_writer.h"

namespace jov::rwkudfsr::testing {

class LifecycleTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    YmfsInitializeLookasideLists();
    ResetStandIns();
    ExInitializeResourceLite(&YmfsData.GlobalResource);
    InitializeListHead(&YmfsData.VcbQueue);
    YmfsData.VcbQueueCount = 0;
    realDevice_.Vpb = &vpb_;
    vpb_.Type = IO_TYPE_VPB;
    vpb_.RealDevice = &realDevice_;
    ASSERT_EQ(IoCreateDevice(driver_, sizeof(VOLUME_DEVICE_OBJECT_EXTENSION), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &volumeDevice_),
              STATUS_SUCCESS);
    vpb_.DeviceObject = volumeDevice_;
    vpb_.Flags = VPB_MOUNTED;
    driver_->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = StandInVerifyVolumeRequest;
    vcb_ = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volumeDevice_->DeviceExtension)->Vcb;
    context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    MakeEmulatedDrive(0, 12, 0xF2, 0, &drive_, &target_);
    YmfsInitializeVcb(&context_, vcb_, target_, &vpb_, 1 << 20);
    vcb_->DosName = u'E';
    vcb_->DriveType = 12;
    vcb_->MountInfo.MediumType = 0xF2;
    // A formatted cartridge memory, as the mount finds it.
    WriteFormattedCartridgeMemory(&context_, vcb_, 0);
    drive_->ClearJournal();
  }
  void TearDown() override {
    if (volumeDevice_ && vcb_->VcbCondition != 0) {
      if (vcb_->RootDcb) {
        for (PFCB node = vcb_->RootDcb; node; node = YmfsGetNextFcbTopDown(&context_, node, vcb_->RootDcb)) {
          node->OpenCount = node->UncleanCount = 0;
        }
      }
      vcb_->OpenFileCount = vcb_->DirectAccessOpenCount = 0;
      YmfsDeleteVcb(&context_, vcb_);
      EXPECT_EQ(vcb_->VcbCondition, 0u) << "the volume was kept";
    }
    if (volumeDevice_) IoDeleteDevice(volumeDevice_);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    // The thread outlives the test's devices: it keeps none to verify.
    IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
    ExDeleteResourceLite(&YmfsData.GlobalResource);
    YmfsDeleteLookasideLists();
    DriverLogTest::TearDown();
  }

  // The device this thread was told to verify (the pop-up's device), cleared for the next check.
  static PDEVICE_OBJECT TakeDeviceToVerify() {
    PDEVICE_OBJECT device = IoGetDeviceToVerify(PsGetCurrentThread());
    IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
    return device;
  }

  // The status a call raised, or success.
  template <typename F>
  static NTSTATUS Raised(F call) {
    try {
      call();
    } catch (const jov::NtException& e) {
      return e.Code();
    }
    return STATUS_SUCCESS;
  }

  static udf::Fsd Fsd() {
    udf::Fsd fsd;
    fsd.rootIcbBlock = 2;
    fsd.systemStreamIcbLength = udf::kSector;
    fsd.systemStreamIcbBlock = 3;
    return fsd;
  }
  BOOLEAN Root(const udf::Fsd& fsd = Fsd()) {
    const udf::Bytes bytes = fsd.Build(0);
    return YmfsCreateRootDcb(&context_, vcb_, bytes.data() + 16);
  }
  PFCB Create(PDCB parent, const udf::Bytes& fid, bool directory) {
    const ULONG size = static_cast<ULONG>(fid.size());
    return directory ? YmfsCreateDcb(&context_, vcb_, parent, size, fid.data() + 16, FALSE, nullptr)
                     : YmfsCreateFcb(&context_, vcb_, parent, size, fid.data() + 16);
  }
  PFCB File(PDCB parent, const std::u16string& name, uint32_t uniqueId) {
    return Create(parent, udf::NamedFid(name, 100 + uniqueId, uniqueId), false);
  }
  PDCB Dir(PDCB parent, const std::u16string& name, uint32_t uniqueId) {
    return Create(parent, udf::NamedFid(name, 100 + uniqueId, uniqueId, udf::kCharDirectory), true);
  }
  PDCB StreamDir(PFCB main) {
    const udf::Bytes fid = udf::NamedFid(u"$StreamDir", 40, 0, udf::kCharDirectory);
    return YmfsCreateDcb(&context_, vcb_, nullptr, static_cast<ULONG>(fid.size()), fid.data() + 16, TRUE, main);
  }
  static std::vector<PFCB> Children(PDCB dcb) {
    std::vector<PFCB> children;
    PLIST_ENTRY head = &dcb->Specific.Dcb.ChildList;
    for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
      children.push_back(CONTAINING_RECORD(link, FCB, ParentDcbLinks));
    }
    return children;
  }
  // Puts the file on the cartridge's recovery-required list the way the writers do: read the record,
  // add, write it back.
  void Listed(PFCB fcb) {
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    ASSERT_EQ(RwkfsrReadAttributeForCM(&context_, vcb_, record, sizeof(record), FALSE, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrAddRecoveryReqFileForCMData(&context_, vcb_, record + CM_DATA_1500, 133, fcb), STATUS_SUCCESS);
    vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&context_, vcb_, record, sizeof(record), TRUE), STATUS_SUCCESS);
  }

  // Whether the log's lines (StopLogText) report a volume's unmount, with its trace line.
  static bool UnmountReported(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("<FA>E: Unmount successful.") != std::string::npos; });
  }

  // The volume device went with the VCB: nothing is left for TearDown.
  void VolumeDeleted() { volumeDevice_ = nullptr; }

  // The unit's storage device and its drive.
  PDEVICE_OBJECT target_ = nullptr;
  jov::emu::EmulatedDrive* drive_ = nullptr;
  DEVICE_OBJECT realDevice_{};
  VPB vpb_{};
  PDEVICE_OBJECT volumeDevice_ = nullptr;
  PVCB vcb_ = nullptr;
  IRP_CONTEXT context_{};
};

}  // namespace jov::rwkudfsr::testing
