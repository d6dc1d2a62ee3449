// The media write switch and the volume buffer flush, their handlers called directly with requests on
// volume handles of a mounted volume over an emulated unit: the cartridge's attribute 0D03h and the
// write-protect reason, the refusals of the flush, and a flush that fails is reported as a failure.
#include <gtest/gtest.h>

#include "control/media_requests.h"
#include "control/volume_protection.h"
#include "mount/mount_checks.h"
#include "testing/control_request_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

class MediaRequestsTest : public ControlRequestTest {
 protected:
  NTSTATUS Switch(Handle* h, UCHAR disable) {
    return Send(h, [&](PIRP_CONTEXT c, PIRP irp) { return RwkfsrDisableEnableMediaWrite(c, irp, disable); });
  }
  NTSTATUS Flush(Handle* h) { return Send(h, RwkfsrFlushVolumeBuffers); }
  UCHAR CartridgeWriteLock() {
    UCHAR value = 0xFF;
    EXPECT_EQ(RwkfsrGetWriteProtect(&context_, vcb_, &value), STATUS_SUCCESS);
    return value;
  }
  size_t WriteAttributes() const {
    size_t n = 0;
    const jov::emu::Journal journal = drive_->journal();
    for (const auto& e : journal.entries()) n += e.opcode() == 0xDB || e.opcode() == 0x8D;
    return n;
  }
};

TEST_F(MediaRequestsTest, TheSwitchFollowsTheCartridgeAndWritesOnlyAChange) {
  Handle* h = Open(false);
  ASSERT_EQ(Switch(h, 1), STATUS_SUCCESS);
  EXPECT_EQ(CartridgeWriteLock(), 1);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED);
  // Already on: nothing is written, the reason stays.
  drive_->ClearJournal();
  ASSERT_EQ(Switch(h, 1), STATUS_SUCCESS);
  EXPECT_EQ(WriteAttributes(), 0u);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED);
  ASSERT_EQ(Switch(h, 0), STATUS_SUCCESS);
  EXPECT_EQ(CartridgeWriteLock(), 0);
  EXPECT_FALSE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED);
}

TEST_F(MediaRequestsTest, TheFlushIsRefusedWhileFilesAreOpenForWritingOrAnotherHandleProtects) {
  Handle* h = Open(false);
  Handle* other = Open(false);
  vcb_->WriteUncleanCount = 1;
  EXPECT_EQ(Flush(h), STATUS_ACCESS_DENIED);
  vcb_->WriteUncleanCount = 0;
  ASSERT_EQ(Send(other, RwkfsrProtectVolumeFromChange), STATUS_SUCCESS);
  EXPECT_EQ(Flush(h), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Flush(other), STATUS_SUCCESS);
  EXPECT_TRUE(RwkfsrEndVolumeProtection(vcb_, other->ccb));
  EXPECT_EQ(Flush(h), STATUS_SUCCESS) << "a clean volume has nothing to write";
}

TEST_F(MediaRequestsTest, AFlushThatCannotWriteTheMetadataIsAFailure) {
  // A dirty volume whose descriptors cannot be written (no descriptor sequence images kept).
  Handle* h = Open(false);
  vcb_->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
  vcb_->MaxWriteMetaRetry = 0;
  EXPECT_NE(Flush(h), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW || (vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY));
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
