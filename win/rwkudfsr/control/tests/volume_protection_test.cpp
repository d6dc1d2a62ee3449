// Volume change protection, its handler called directly with a request on a volume handle of a mounted
// volume over an emulated unit: read-only and writable handles, a second protect through the same and
// through another handle, files open for writing, raw and privileged volumes, and the end of the
// protection by the protecting handle only.
#include <gtest/gtest.h>

#include "control/volume_protection.h"
#include "testing/control_request_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

class VolumeProtectionTest : public ControlRequestTest {
 protected:
  NTSTATUS Protect(Handle* h) { return Send(h, RwkfsrProtectVolumeFromChange); }
  bool Protected() const {
    return (vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE) != 0;
  }
};

TEST_F(VolumeProtectionTest, AReadOnlyHandleProtectsAndOnlyItEndsTheProtection) {
  Handle* reader = Open(false);
  Handle* other = Open(false);
  ASSERT_EQ(Protect(reader), STATUS_SUCCESS);
  EXPECT_TRUE(Protected());
  EXPECT_EQ(vcb_->CcbProtectVolume, reader->ccb);
  // Again through the same handle: accepted, nothing changes; through another: refused.
  EXPECT_EQ(Protect(reader), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CcbProtectVolume, reader->ccb);
  EXPECT_EQ(Protect(other), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(RwkfsrEndVolumeProtection(vcb_, other->ccb));
  EXPECT_TRUE(Protected());
  EXPECT_TRUE(RwkfsrEndVolumeProtection(vcb_, reader->ccb));
  EXPECT_FALSE(Protected());
  EXPECT_EQ(vcb_->CcbProtectVolume, nullptr);
}

TEST_F(VolumeProtectionTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    bool writeHandle;
    ULONG writeUnclean;
    ULONG accessMode;
    ULONG state;
  } cases[] = {
      {"handle opened for writing", true, 0, 0, 0},
      {"a file open for writing", false, 1, 0, 0},
      {"raw volume", false, 0, RWKFS_ACCESS_MODE_RAW, 0},
      {"privileged mode", false, 0, 0, VCB_STATE_FLAG_PRIVILEGED_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle* h = Open(c.writeHandle);
    vcb_->WriteUncleanCount = c.writeUnclean;
    vcb_->MountInfo.AccessMode = c.accessMode;
    vcb_->VcbState |= c.state;
    const ULONG reasons = vcb_->MountInfo.WriteProtectReasonFlags;
    EXPECT_EQ(Protect(h), STATUS_ACCESS_DENIED);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, reasons);
    EXPECT_EQ(vcb_->CcbProtectVolume, nullptr);
    vcb_->WriteUncleanCount = 0;
    vcb_->MountInfo.AccessMode = 0;
    vcb_->VcbState &= ~c.state;
  }
}

TEST_F(VolumeProtectionTest, OnlyAVolumeHandleMayAsk) {
  Handle* h = Open(false);
  YmfsSetFileObject(&h->file, UserFileOpen, vcb_->RootDcb, h->ccb);
  EXPECT_EQ(Protect(h), STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(Protected());
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
