// The volume information requests on a mounted formatted cartridge, sent through the driver's control
// entry from kernel mode and from user-mode processes: what each answers, its refusals of short and
// foreign buffers and of other kinds of open, and that a refusal writes nothing.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "testing/debug_output.h"
#include "testing/control_fixture.h"

namespace {

class VolumeInformationTest : public ControlFixture {};

// An address no user-mode caller owns: the probe refuses it before anything is read or written.
void* const kKernelAddress = reinterpret_cast<void*>(0xFFFF800000001000ull);

TEST_F(VolumeInformationTest, MountInformationIsTheVolumesRecord) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  UCHAR out[32];
  std::memset(out, 0xEE, sizeof(out));
  ULONG_PTR information = 0;
  EXPECT_EQ(FsctlAs(Caller::OtherUser, volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, out, sizeof(out),
                    &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 16u);
  EXPECT_EQ(std::memcmp(out, &vcb->MountInfo, 16), 0);
  EXPECT_EQ(out[16], 0xEE) << "nothing written past the record";
  // The volume type byte is the one the mount found on the disc: the formatted cartridge is of type 0.
  EXPECT_EQ(out[14], vcb->VolTypeInfo);
  EXPECT_EQ(out[14] & 0x90, 0);

  // A later change of the volume's type (the privileged mode marks it) is what the request reports.
  const UCHAR type = vcb->VolTypeInfo;
  vcb->VolTypeInfo = 0x10;
  EXPECT_EQ(FsctlAs(Caller::OtherUser, volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, out, sizeof(out),
                    &information),
            STATUS_SUCCESS);
  EXPECT_EQ(out[14], 0x10);
  vcb->VolTypeInfo = type;
}

TEST_F(VolumeInformationTest, DeviceInformationNamesTheDriveAndTheCartridge) {
  HANDLE volume = Volume();
  RWKFS_DEVICE_INFORMATION info{};
  ULONG_PTR information = 0;
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_DEVICE_INFORMATION, nullptr, 0, &info, sizeof(info), &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 76u);
  PVCB vcb = MountedVcb();
  EXPECT_EQ(std::memcmp(info.ProductId, vcb->DriveProductId, 16), 0);
  EXPECT_EQ(std::memcmp(info.ProductSerialNo, vcb->DriveSerialNumber, 16), 0);
  const std::string medium(reinterpret_cast<const char*>(info.MediaUniqueId), 32);
  EXPECT_EQ(medium.substr(0, medium.find_first_of(std::string(" \0", 2))), "SN-f0");
}

TEST_F(VolumeInformationTest, VersionBytesAndTheSetIdentifierWithTrailingSpacesAsZeros) {
  HANDLE volume = Volume();
  UCHAR version[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_FS_VERSION, nullptr, 0, version, sizeof(version)), STATUS_SUCCESS);
  EXPECT_EQ(version[0], MountedVcb()->ImplementationIdentifier[26]);
  EXPECT_EQ(version[1], version[0]);
  EXPECT_EQ(version[2] | version[3], 0);

  RWKFS_VOLUME_SET_IDENTIFIER id{};
  ULONG_PTR information = 0;
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, nullptr, 0, &id, sizeof(id), &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 100u) << "the bytes written, not more";
  EXPECT_EQ(id.Length, 96u);
  const std::u16string text(id.VolumeSetIdentifier, 48);
  const std::u16string expected = u"0A1B2C3DJOVFS   SERIAL-0001";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.substr(expected.size()), std::u16string(48 - expected.size(), u'0'));
}

TEST_F(VolumeInformationTest, TrackInformationWholeAndShort) {
  HANDLE volume = Volume();
  RWKFS_TRACK_INFORMATION track{};
  ULONG_PTR information = 0;
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, nullptr, 0, &track, sizeof(track), &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 16u);
  EXPECT_GT(track.NumberOfBlocks, 0u);
  ULONG count = 0;
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, nullptr, 0, &count, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 4u);
  EXPECT_EQ(count, 1u);
}

TEST_F(VolumeInformationTest, DefectCounterOfAWriteOnceVolumeAndDumps) {
  HANDLE volume = Volume();
  MountedVcb()->DefectReportCounter = 7;
  ULONG counter = 0;
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_GET_DEFECT_REPORT_COUNTER, nullptr, 0, &counter, sizeof(counter)), STATUS_SUCCESS);
  EXPECT_EQ(counter, 7u);

  DebugOutputCapture output;
  EXPECT_EQ(FsctlAs(Caller::Owner, volume, RWKFSCTL_DUMP_LOCAL_DATA), STATUS_SUCCESS) << "a touching request";
  EXPECT_EQ(output.Take(), "");
  const RWKFS_DUMP_REQUEST performance{RWKFS_DUMP_ROOT_PERFORMANCE, 2};
  EXPECT_EQ(FsctlAs(Caller::Owner, volume, RWKFSCTL_DUMP_LOCAL_DATA, &performance, sizeof(performance)),
            STATUS_SUCCESS);
  const RWKFS_DUMP_REQUEST unknown{3, 0};
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_DUMP_LOCAL_DATA, &unknown, sizeof(unknown)), STATUS_INVALID_PARAMETER);
  EXPECT_THAT(output.Take(), ::testing::HasSubstr("ERROR:Performance Checking data not gathered yet.\n"));
}

// A raw-mounted volume still answers what it is, and refuses the version and the defect counter.
TEST_F(VolumeInformationTest, RawVolumeAnswersItsStateOnly) {
  HANDLE volume = Volume();
  MountedVcb()->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  UCHAR out[128] = {};
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, out, 16), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_DEVICE_INFORMATION, nullptr, 0, out, 76), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, nullptr, 0, out, 100), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_VOLUME_FS_VERSION, nullptr, 0, out, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_DEFECT_REPORT_COUNTER, nullptr, 0, out, 4), STATUS_INVALID_PARAMETER);
}

// Bad requests: each completes once with its status, reports nothing and leaves the volume as it was.
struct BadCase {
  const char* what;
  ULONG code;
  ULONG outputLength;
  bool kernelAddress;  // the output points where no user-mode caller may write
  bool rootHandle;     // sent on the root directory instead of the volume
  NTSTATUS status;
};

TEST_F(VolumeInformationTest, BadRequestsChangeNothing) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  const BadCase cases[] = {
      {"mount information into 15", RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, 15, false, false, STATUS_INVALID_PARAMETER},
      {"device information into 75", RWKFSCTL_GET_DEVICE_INFORMATION, 75, false, false, STATUS_BUFFER_TOO_SMALL},
      {"set identifier into 99", RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, 99, false, false, STATUS_BUFFER_TOO_SMALL},
      {"track information into 3", RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, 3, false, false, STATUS_BUFFER_TOO_SMALL},
      {"version into 3", RWKFSCTL_GET_VOLUME_FS_VERSION, 3, false, false, STATUS_BUFFER_TOO_SMALL},
      {"counter into 3", RWKFSCTL_GET_DEFECT_REPORT_COUNTER, 3, false, false, STATUS_BUFFER_TOO_SMALL},
      {"mount information probe", RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, 16, true, false, STATUS_INVALID_USER_BUFFER},
      {"set identifier probe", RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, 100, true, false, STATUS_INVALID_USER_BUFFER},
      {"track probe", RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, 16, true, false, STATUS_INVALID_USER_BUFFER},
      {"mount information on a directory", RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, 16, false, true,
       STATUS_INVALID_PARAMETER},
      {"set identifier on a directory", RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, 100, false, true, STATUS_INVALID_PARAMETER},
      {"track information on a directory", RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, 16, false, true,
       STATUS_INVALID_PARAMETER},
      {"device information on a directory", RWKFSCTL_GET_DEVICE_INFORMATION, 76, false, true, STATUS_INVALID_PARAMETER},
  };
  const RWKFS_MOUNT_INFORMATION before = vcb->MountInfo;
  const ULONG stateBefore = vcb->VcbState;
  for (const auto& c : cases) {
    UCHAR out[128];
    std::memset(out, 0xEE, sizeof(out));
    drive_->ClearJournal();
    ULONG_PTR information = 0xDEAD;
    void* output = c.kernelAddress ? kKernelAddress : out;
    EXPECT_EQ(FsctlAs(Caller::OtherUser, c.rootHandle ? root : volume, c.code, nullptr, 0, output, c.outputLength,
                      &information),
              c.status)
        << c.what;
    EXPECT_EQ(information, 0u) << c.what;
    EXPECT_EQ(out[0], 0xEE) << c.what;
    EXPECT_EQ(std::memcmp(&before, &vcb->MountInfo, sizeof(before)), 0) << c.what;
    EXPECT_EQ(vcb->VcbState, stateBefore) << c.what;
    EXPECT_FALSE(MediumWritten()) << c.what;
  }
}

}  // namespace
