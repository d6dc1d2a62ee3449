// The deletion of a file on the recovery-required list over the real road: the volume's target is a
// storage device over an emulated unit, so the list the deletion leaves is read back from the
// cartridge memory itself.
#include <gtest/gtest.h>

#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/drive_fixture.h"
#include "testing/lifecycle_stand_ins.h"
#include "testing/lifecycle_fixture.h"

// The cartridge-memory routines' neighbours that are not built: no sizes, no ghost files, no paths.
NTSTATUS YmfsGetVolumeSizeInfo(PIRP_CONTEXT, PVCB, PUCHAR, PULONG64, PULONG64, PULONG64, PULONG64) {
  return STATUS_UNSUCCESSFUL;
}
ULONG RwkfsCountGhostFiles(PVCB) { return 0; }

namespace jov::rwkudfsr::testing {
namespace {

class FcbDeleteTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    MakeEmulatedDrive(0, 12, 0xF2, 0, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 12;
    vcb_->MountInfo.MediumType = 0xF2;
    // A formatted cartridge memory, as the mount finds it.
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&context_, vcb_, record, sizeof(record), TRUE, FALSE, nullptr, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&context_, vcb_, record, sizeof(record), TRUE), STATUS_SUCCESS);
    ASSERT_TRUE(Root());
  }
  void TearDown() override {
    vcb_->TargetDeviceObject = device_;  // the device the volume was made on
    if (target_) jov::storage::DeleteStorageDevice(target_);
    LifecycleTest::TearDown();
  }

  // Puts the file on the list the way the writers do: read the record, add, write it back.
  void Listed(PFCB fcb) {
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    ASSERT_EQ(RwkfsrReadAttributeForCM(&context_, vcb_, record, sizeof(record), FALSE, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrAddRecoveryReqFileForCMData(&context_, vcb_, record + CM_DATA_1500, 133, fcb), STATUS_SUCCESS);
    vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&context_, vcb_, record, sizeof(record), TRUE), STATUS_SUCCESS);
  }

  PDEVICE_OBJECT target_ = nullptr;
  jov::emu::EmulatedDrive* drive_ = nullptr;
};

TEST_F(FcbDeleteTest, DeletingAListedFileTakesItOffTheCartridgeList) {
  PFCB a = File(vcb_->RootDcb, u"a", 100);
  PFCB b = File(vcb_->RootDcb, u"b", 101);
  Listed(a);
  Listed(b);
  ASSERT_EQ(CartridgeRecoveryList(&context_, vcb_), (std::vector<ULONG>{2, 100, 101}));
  YmfsDeleteFcb(&context_, &a, FALSE, TRUE);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(CartridgeRecoveryList(&context_, vcb_), (std::vector<ULONG>{1, 101}));
  EXPECT_EQ(vcb_->CMConditionsError, 0);
  EXPECT_EQ(vcb_->RecoveryReqList[0], b);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
