// The writer's changes of the volume's identity through ZwFsControlFile on a mounted formatted
// cartridge: the label, written at once and found again after a remount, its refusals over the whole
// input; the file-system version, which can only be lowered. The identity query on a cartridge the
// mount formatted, before and after a remount.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/writer_request_fixture.h"

namespace {

constexpr ULONG kFsVersionByte = 26;

class VolumeIdentityTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
  }
  NTSTATUS Label(const std::u16string& text, HANDLE handle = nullptr) {
    return Fsctl(handle ? handle : volume_, RWKFSCTL_SET_VOLUME_LABEL, text.data(),
                 static_cast<ULONG>(text.size() * 2))
        .status;
  }
  std::u16string CurrentLabel() const {
    return std::u16string(vcb_->VolumeLabel.Buffer, vcb_->VolumeLabel.Length / 2);
  }
  size_t Writes() const { return Commands(0x2A) + Commands(0xAA); }
  HANDLE volume_ = nullptr;
};

TEST_F(VolumeIdentityTest, ALabelReachesTheDisc) {
  const std::u16string label(63, u'L');  // 126 bytes: the longest label
  ASSERT_EQ(Label(label), STATUS_SUCCESS);
  EXPECT_EQ(CurrentLabel(), label);
  EXPECT_FALSE(vcb_->LabelChangePending);
  PVCB again = Remount();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::u16string(again->VolumeLabel.Buffer, again->VolumeLabel.Length / 2), label);
}

// Each refusal: its status, the label as it was, nothing written.
TEST_F(VolumeIdentityTest, LabelRefusals) {
  const std::u16string before = CurrentLabel();
  HANDLE reader = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\f", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  // 65,546 bytes: as a 16-bit length it would read as 10.
  std::vector<char16_t> huge(65546 / 2, u'H');
  const char16_t loneHigh[] = u"AB\xD800";
  struct Case {
    const char* name;
    std::function<NTSTATUS()> send;
    NTSTATUS status;
  };
  const std::vector<Case> cases = {
      {"128 bytes", [&] { return Label(std::u16string(64, u'L')); }, STATUS_INVALID_PARAMETER},
      {"65,546 bytes", [&] { return Fsctl(volume_, RWKFSCTL_SET_VOLUME_LABEL, huge.data(), 65546).status; },
       STATUS_INVALID_PARAMETER},
      {"an odd length", [&] { return Fsctl(volume_, RWKFSCTL_SET_VOLUME_LABEL, u"ABCDE", 9).status; },
       STATUS_INVALID_PARAMETER},
      {"empty", [&] { return Fsctl(volume_, RWKFSCTL_SET_VOLUME_LABEL, u"A", 0).status; }, STATUS_INVALID_PARAMETER},
      {"a lone surrogate", [&] { return Fsctl(volume_, RWKFSCTL_SET_VOLUME_LABEL, loneHigh, 6).status; },
       STATUS_OBJECT_NAME_INVALID},
      {"no input", [&] { return Fsctl(volume_, RWKFSCTL_SET_VOLUME_LABEL, nullptr, 8).status; },
       STATUS_INVALID_PARAMETER},
      {"a read-only handle", [&] { return Label(u"NEW", reader); }, STATUS_ACCESS_DENIED},
      {"a file handle", [&] { return Label(u"NEW", file); }, STATUS_INVALID_PARAMETER},
      {"a write-protected volume",
       [&] {
         vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
         const NTSTATUS s = Label(u"NEW");
         vcb_->MountInfo.WriteProtectReasonFlags &= ~RWKFS_WRITE_PROTECT_CM_CONDITIONS;
         return s;
       },
       STATUS_MEDIA_WRITE_PROTECTED},
      {"a raw volume",
       [&] {
         const ULONG mode = vcb_->MountInfo.AccessMode;
         vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
         const NTSTATUS s = Label(u"NEW");
         vcb_->MountInfo.AccessMode = mode;
         return s;
       },
       STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    EXPECT_EQ(c.send(), c.status);
    EXPECT_EQ(CurrentLabel(), before);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_FALSE(vcb_->LabelChangePending);
  }
}

TEST_F(VolumeIdentityTest, TheFileSystemVersionIsOnlyLowered) {
  MakePrivileged();
  UCHAR& version = vcb_->ImplementationIdentifier[kFsVersionByte];
  const UCHAR current = version;
  ASSERT_GT(current, 0);
  RWKFS_VOLUME_FS_VERSION request{current, current, {}};
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(Writes(), 0u) << "the same version writes nothing";
  request.FsVersion = current + 1;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 4).status, STATUS_INVALID_PARAMETER);
  request.FsVersion = current - 1;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 3).status, STATUS_BUFFER_TOO_SMALL);
  MakePrivileged(false);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 4).status, STATUS_ACCESS_DENIED);
  MakePrivileged();
  EXPECT_EQ(version, current);
  EXPECT_EQ(Writes(), 0u);
  // The cartridge memory's copy of the next unique ID follows the volume's with the change.
  YmfsSetCMFileUniqueID(vcb_->CMCache.Image, vcb_->FileUniqueID + 7);
  drive_->ClearJournal();
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(version, current - 1);
  EXPECT_GT(Writes(), 0u) << "the integrity sequence carries the new version";
  EXPECT_EQ(YmfsGetCMFileUniqueID(vcb_->CMCache.Image), static_cast<ULONG>(vcb_->FileUniqueID));
  RWKFS_VOLUME_FS_VERSION got{};
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_GET_VOLUME_FS_VERSION, nullptr, 0, &got, sizeof(got)).status, STATUS_SUCCESS);
  EXPECT_EQ(got.FsVersion, version);
  const ULONG mode = vcb_->MountInfo.AccessMode;
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_VOLUME_FS_VERSION, &request, 4).status, STATUS_INVALID_PARAMETER);
  vcb_->MountInfo.AccessMode = mode;
}

// A blank cartridge formatted by the mount of its first open reports the medium serial number the
// format recorded, the same as the volume mounted again from the disc reports.
class FormattedInTheMountTest : public WriterRequestFixture {
 protected:
  std::string Serial() {
    RWKFS_VOLUME_IDENTITY_INFORMATION identity{};
    const Reply reply = Fsctl(VolumeHandle(GENERIC_READ | SYNCHRONIZE), RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION,
                              nullptr, 0, &identity, sizeof(identity));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    return std::string(identity.MediumSerialNumber, sizeof(identity.MediumSerialNumber));
  }
};

TEST_F(FormattedInTheMountTest, TheSerialIsTheOneTheDiscRecords) {
  MakeCartridgeDrive(12, 0xF2);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  vcb->ClnVolIvalSec = MAXULONG;
  const std::string formatted = Serial();
  EXPECT_EQ(formatted.substr(0, 6), "SN-m0 ");
  ASSERT_EQ(FlushVolumeMetadata(vcb), STATUS_SUCCESS);
  PVCB again = Remount();
  ASSERT_NE(again, nullptr);
  again->ClnVolIvalSec = MAXULONG;
  EXPECT_EQ(Serial(), formatted);
}

}  // namespace
