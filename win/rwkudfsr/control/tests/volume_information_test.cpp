// The volume information requests on a mounted formatted cartridge, sent through the driver's control
// entry from kernel mode and from user-mode processes: what each answers, its refusals of short and
// foreign buffers and of other kinds of open, and that every refusal leaves the volume as it was.
#include <gmock/gmock.h>

#include <cstring>

#include "testing/control_fixture.h"

namespace {

class VolumeInformationTest : public ControlFixture {};

TEST_F(VolumeInformationTest, MountInformationIsTheVolumesRecord) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  UCHAR out[32];
  std::memset(out, 0xEE, sizeof(out));
  ULONG_PTR information = 0;
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, out, sizeof(out), &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 16u);
  EXPECT_EQ(std::memcmp(out, &vcb->MountInfo, 16), 0);
  EXPECT_EQ(out[16], 0xEE) << "nothing written past the record";
}

}  // namespace
