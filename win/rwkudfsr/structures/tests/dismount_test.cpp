#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

class DismountTest : public LifecycleTest {
 protected:
  PVPB StockVpb() {
    vcb_->StockedVpb = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), jov::PoolTag("MqVP")));
    return vcb_->StockedVpb;
  }
};

TEST_F(DismountTest, OpenHandlesClipTheTreeToWhatIsOpen) {
  ASSERT_TRUE(Root());
  PDCB root = vcb_->RootDcb;
  PDCB busy = Dir(root, u"busy", 1);
  PFCB open = File(busy, u"open", 2);
  File(busy, u"closed", 3);
  PDCB idle = Dir(root, u"idle", 4);
  File(idle, u"deep", 5);
  PDCB openDir = Dir(root, u"openDir", 6);
  File(root, u"top", 7);
  open->OpenCount = 1;
  openDir->OpenCount = 1;
  vcb_->OpenFileCount = 2;
  vpb_.ReferenceCount = 2;

  EXPECT_FALSE(YmfsCheckForDismount(&context_, vcb_, FALSE));
  EXPECT_EQ(Children(root), (std::vector<PFCB>{busy, openDir}));
  EXPECT_EQ(Children(busy), std::vector<PFCB>{open});
  for (PFCB node : {root, busy, open, openDir}) EXPECT_TRUE(node->FcbState & FCB_STATE_CLIPPED);
  // Nothing of the volume is written any more: its working storage is gone, the device stays.
  EXPECT_EQ(vcb_->FsCacheWriteBuffer.Buffer, nullptr);
  EXPECT_EQ(vcb_->VcbCondition, VcbGood);
  EXPECT_EQ(vpb_.DeviceObject, volumeDevice_);
  EXPECT_TRUE(StandInCalls::calls.empty());
}

struct ReferenceCase {
  const char* what;
  UCHAR major;
  bool ownDevice;
  ULONG references;
  BOOLEAN deleted;
};

class DismountReferenceTest : public DismountTest, public ::testing::WithParamInterface<ReferenceCase> {};

// A create on the volume's own device holds one VPB reference of its own; any other request none. A
// volume that goes says so with its unique ID.
TEST_P(DismountReferenceTest, TheVolumeGoesWhenOnlyTheRequestHoldsIt) {
  const ReferenceCase& c = GetParam();
  StartLog(1);
  ASSERT_TRUE(Root());
  vcb_->UniqueID = 0x0C0FFEE5;
  File(vcb_->RootDcb, u"f", 1);
  context_.MajorFunction = c.major;
  context_.RealDevice = c.ownDevice ? vcb_->CurrentDevice : nullptr;
  vpb_.ReferenceCount = c.references;
  EXPECT_EQ(YmfsCheckForDismount(&context_, vcb_, FALSE), c.deleted);
  if (c.deleted) {
    VolumeDeleted();
    EXPECT_EQ(vpb_.DeviceObject, nullptr);
    EXPECT_FALSE(vpb_.Flags & VPB_MOUNTED);
    EXPECT_TRUE(StandInCalls::calls.empty());
    const std::vector<std::string> lines = StopLogText();
    EXPECT_TRUE(UnmountReported(lines));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("[E:UniqueID 0C0FFEE5] Dismount Volume SUCCESSFUL") != std::string::npos;
    }));
  } else {
    EXPECT_EQ(vpb_.DeviceObject, volumeDevice_);
    EXPECT_TRUE(vpb_.Flags & VPB_MOUNTED);
  }
}

INSTANTIATE_TEST_SUITE_P(References, DismountReferenceTest,
                         ::testing::Values(ReferenceCase{"create on the device, two", IRP_MJ_CREATE, true, 2, TRUE},
                                           ReferenceCase{"create elsewhere, two", IRP_MJ_CREATE, false, 2, FALSE},
                                           ReferenceCase{"close, two", IRP_MJ_CLOSE, true, 2, FALSE},
                                           ReferenceCase{"close, one", IRP_MJ_CLOSE, true, 1, TRUE},
                                           ReferenceCase{"close, none", IRP_MJ_CLOSE, true, 0, TRUE}));

TEST_F(DismountTest, ForceHandsTheRealDeviceASpareVpbOnce) {
  vpb_.Flags |= VPB_REMOVE_PENDING | VPB_LOCKED;
  PVPB spare = StockVpb();
  vcb_->OpenFileCount = 1;
  EXPECT_FALSE(YmfsCheckForDismount(&context_, vcb_, TRUE));
  EXPECT_EQ(realDevice_.Vpb, spare);
  EXPECT_EQ(spare->Type, IO_TYPE_VPB);
  EXPECT_EQ(spare->RealDevice, &realDevice_);
  EXPECT_EQ(spare->Flags, VPB_REMOVE_PENDING);
  EXPECT_EQ(vcb_->StockedVpb, nullptr);
  EXPECT_EQ(vcb_->VcbCondition, VcbInvalid);
  EXPECT_EQ(vcb_->Vpb, &vpb_);

  // The last handle goes: no spare is left to swap, and the volume device is deleted.
  realDevice_.Vpb = &vpb_;
  vcb_->OpenFileCount = 0;
  EXPECT_TRUE(YmfsCheckForDismount(&context_, vcb_, TRUE));
  VolumeDeleted();
  EXPECT_EQ(realDevice_.Vpb, &vpb_);
  ExFreePool(spare);
}

TEST_F(DismountTest, ASpareIsNotKeptPastTheFirstCheck) {
  StockVpb();
  vcb_->OpenFileCount = 1;
  EXPECT_FALSE(YmfsCheckForDismount(&context_, vcb_, FALSE));
  EXPECT_EQ(vcb_->StockedVpb, nullptr);
  EXPECT_EQ(realDevice_.Vpb, &vpb_);
  EXPECT_EQ(vcb_->VcbCondition, VcbGood);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
