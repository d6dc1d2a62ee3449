// The volume label of a write-once cartridge the driver formatted itself, changed through a volume
// handle (the label information class and the private label request) and brought to the disc by the
// metadata close: an independent reader (udfinfo) of the exported disc and the next mount find it.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "rwkfsctl.h"
#include "testing/format_fixture.h"
#include "testing/generation3_volume_fixture.h"

namespace {

class WriteOnceLabelTest : public Generation3VolumeFixture {
 protected:
  void SetUp() override {
    Generation3VolumeFixture::SetUp();
    Serve(IRP_MJ_SET_VOLUME_INFORMATION, YmfsFsdSetVolumeInformation, YmfsCommonSetVolumeInfo);
    Serve(IRP_MJ_FILE_SYSTEM_CONTROL, YmfsFsdFileSystemControl, YmfsCommonFileSystemControl);
    vcb_ = MountBlank();
    ASSERT_NE(vcb_, nullptr);
  }

  HANDLE VolumeHandle() {
    HANDLE volume = nullptr;
    EXPECT_EQ(Create(u"", &volume, FILE_OPEN, 0), STATUS_SUCCESS);
    return volume;
  }
  static NTSTATUS SetLabelInformation(HANDLE volume, const std::u16string& label) {
    std::vector<uint8_t> record(sizeof(ULONG) + label.size() * sizeof(WCHAR));
    const ULONG bytes = static_cast<ULONG>(label.size() * sizeof(WCHAR));
    std::memcpy(record.data(), &bytes, sizeof(bytes));
    std::memcpy(record.data() + sizeof(bytes), label.data(), bytes);
    IO_STATUS_BLOCK iosb{};
    return ZwSetVolumeInformationFile(volume, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                      FileFsLabelInformation);
  }
  static NTSTATUS SetLabelRequest(HANDLE volume, const std::u16string& label) {
    IO_STATUS_BLOCK iosb{};
    return ZwFsControlFile(volume, nullptr, nullptr, nullptr, &iosb, RWKFSCTL_SET_VOLUME_LABEL,
                           const_cast<char16_t*>(label.data()), static_cast<ULONG>(label.size() * sizeof(WCHAR)),
                           nullptr, 0);
  }
  // udfinfo's account of the disc in the drive.
  std::string DiscInfo() {
    const auto image =
        std::filesystem::temp_directory_path() / ("jov-label-" + std::to_string(::getpid()) + ".img");
    drive_->ExportDisc(0, image);
    const auto [code, info] = Shell("udfinfo " + image.string());
    std::filesystem::remove(image);
    EXPECT_EQ(code, 0) << info;
    return info;
  }
  std::u16string MountedLabel() const {
    return std::u16string(vcb_->VolumeLabel.Buffer, vcb_->VolumeLabel.Length / sizeof(WCHAR));
  }

  PVCB vcb_ = nullptr;
};

// Each road sets the label, the cleaner's flush and close writes it; udfinfo reads the new label from
// the descriptors (the logical volume identifier), and the remount from the file set.
TEST_F(WriteOnceLabelTest, NewLabelReachesTheDiscAndItsReaders) {
  if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo missing";
  struct Road {
    const char* what;
    NTSTATUS (*set)(HANDLE, const std::u16string&);
    std::u16string label;
    bool fileOpen;  // a file is open for writing meanwhile: the label goes with its metadata
  };
  const Road roads[] = {
      {"label information", SetLabelInformation, u"ARCHIVE 2026", false},
      {"private request", SetLabelRequest, u"Second label", false},
      {"label information beside a writer", SetLabelInformation, u"Third", true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    HANDLE file = nullptr;
    if (road.fileOpen) ASSERT_EQ(Create(u"\\f.bin", &file, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    HANDLE volume = VolumeHandle();
    ASSERT_EQ(road.set(volume, road.label), STATUS_SUCCESS);
    Close(volume);
    if (file) Close(file);
    vcb_ = FlushAndRemount(vcb_);
    ASSERT_NE(vcb_, nullptr);
    EXPECT_EQ(MountedLabel(), road.label);
    EXPECT_THAT(DiscInfo(), ::testing::HasSubstr("label=" + jov::Utf16ToUtf8(road.label) + "\n"));
  }
}

// The label information class leaves the label pending on the handle that set it: another handle's
// cleanup changes nothing, the owner's cleanup writes it and gives back the eject lock it held.
TEST_F(WriteOnceLabelTest, OwnersCleanupWritesTheLabel) {
  const ULONG prevented = vcb_->PreventEjectionCount;
  HANDLE owner = VolumeHandle(), other = VolumeHandle();
  ASSERT_EQ(SetLabelInformation(owner, u"Owned"), STATUS_SUCCESS);
  EXPECT_NE(vcb_->LabelOwnerCcb, nullptr);
  EXPECT_TRUE(vcb_->LabelChangePending);
  Close(other);
  EXPECT_NE(vcb_->LabelOwnerCcb, nullptr);
  EXPECT_TRUE(vcb_->LabelChangePending);
  Close(owner);
  EXPECT_EQ(vcb_->LabelOwnerCcb, nullptr);
  EXPECT_FALSE(vcb_->LabelChangePending);
  EXPECT_FALSE(vcb_->LabelChangeEjectLock);
  EXPECT_EQ(vcb_->PreventEjectionCount, prevented) << "an eject right after the relabel is not held up";
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(MountedLabel(), u"Owned");

  // The private request writes the label at once: its handle's cleanup only forgets it.
  owner = VolumeHandle();
  ASSERT_EQ(SetLabelRequest(owner, u"At once"), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->LabelChangePending);
  Close(owner);
  EXPECT_EQ(vcb_->LabelOwnerCcb, nullptr);
  EXPECT_FALSE(vcb_->CleanerArmed);
}

}  // namespace
