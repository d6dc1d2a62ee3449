// Volume queries and the volume label through the I/O manager on a mounted formatted cartridge.
#include <gmock/gmock.h>

#include <cstring>

#include "testing/mounted_driver_fixture.h"
#include "volume/volume_writers.h"

namespace {

using Bytes = std::vector<uint8_t>;

class VolumeInformationTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree({{u"a.txt", -1, false, 100}});
    volume_ = VolumeHandle();
  }

  NTSTATUS Query(FS_INFORMATION_CLASS infoClass, ULONG length, Bytes* out, ULONG_PTR* information = nullptr) {
    Bytes buffer(length + 8, 0xEE);
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwQueryVolumeInformationFile(volume_, &iosb, buffer.data(), length, infoClass);
    for (size_t i = length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the buffer";
    buffer.resize(length);
    *out = buffer;
    if (information) *information = iosb.Information;
    return status;
  }

  // A label record whose length field says `stated` bytes, holding `label`, `length` bytes long.
  NTSTATUS SetLabel(const std::u16string& label, ULONG stated, ULONG length, HANDLE handle = nullptr) {
    Bytes record(std::max<size_t>(length, 4), 0);
    std::memcpy(record.data(), &stated, 4);
    std::memcpy(record.data() + 4, label.data(), std::min<size_t>(label.size() * 2, length > 4 ? length - 4 : 0));
    IO_STATUS_BLOCK iosb{};
    return ZwSetVolumeInformationFile(handle ? handle : volume_, &iosb, record.data(), length,
                                      FileFsLabelInformation);
  }
  NTSTATUS SetLabel(const std::u16string& label) {
    const ULONG bytes = static_cast<ULONG>(label.size() * 2);
    return SetLabel(label, bytes, 4 + bytes);
  }
  std::u16string Label() {
    PVCB vcb = MountedVcb();
    return std::u16string(vcb->VolumeLabel.Buffer, vcb->VolumeLabel.Length / 2);
  }

  template <typename T>
  static T At(const Bytes& b, size_t offset) {
    T value;
    std::memcpy(&value, b.data() + offset, sizeof(T));
    return value;
  }

  void CloseAndUnloadLeavingNoPool() {
    CloseHandle(volume_);
    ZwClose(handle_);
    handle_ = nullptr;
    jov::kernel::UnloadDriver(driver_);
    driver_ = nullptr;
    for (const auto& usage : jov::PoolUsage("Mq")) ADD_FAILURE() << jov::PoolTagText(usage.tag) << " " << usage.blocks;
  }

  HANDLE volume_ = nullptr;
};

TEST_F(VolumeInformationTest, FixedPartsAreCheckedBeforeAnythingIsWritten) {
  const std::pair<FS_INFORMATION_CLASS, ULONG> classes[] = {
      {FileFsVolumeInformation, 18}, {FileFsSizeInformation, 24},      {FileFsDeviceInformation, 8},
      {FileFsAttributeInformation, 12}, {FileFsFullSizeInformation, 32}, {static_cast<FS_INFORMATION_CLASS>(11), 28}};
  for (const auto& [infoClass, fixed] : classes) {
    Bytes out;
    ULONG_PTR information = 1;
    EXPECT_EQ(Query(infoClass, fixed - 1, &out, &information), STATUS_INFO_LENGTH_MISMATCH) << infoClass;
    EXPECT_EQ(information, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
  Bytes out;
  EXPECT_EQ(Query(FileFsControlInformation, 64, &out), STATUS_INVALID_PARAMETER);
}

TEST_F(VolumeInformationTest, SizesDeviceAndSectorSizes) {
  PVCB vcb = MountedVcb();
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  UCHAR damage = 0;
  ULONG64 total = 0, available = 0;
  ASSERT_EQ(YmfsGetVolumeSizeInfo(&context, vcb, &damage, &total, &available, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_GT(total, 0u);
  Bytes out;
  ASSERT_EQ(Query(FileFsSizeInformation, 24, &out), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG64>(out, 0), total);
  EXPECT_EQ(At<ULONG64>(out, 8), available);
  EXPECT_EQ(At<ULONG>(out, 16), 1u);
  EXPECT_EQ(At<ULONG>(out, 20), 2048u);
  ASSERT_EQ(Query(FileFsFullSizeInformation, 32, &out), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG64>(out, 0), total);
  EXPECT_EQ(At<ULONG64>(out, 8), available);
  EXPECT_EQ(At<ULONG64>(out, 16), available);
  EXPECT_EQ(At<ULONG>(out, 28), 2048u);
  ASSERT_EQ(Query(FileFsDeviceInformation, 8, &out), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 0), static_cast<ULONG>(FILE_DEVICE_DISK));
  ASSERT_EQ(Query(static_cast<FS_INFORMATION_CLASS>(11), 28, &out), STATUS_SUCCESS);
  for (size_t at : {0, 4, 8, 12}) EXPECT_EQ(At<ULONG>(out, at), 2048u);
  EXPECT_EQ(At<ULONG>(out, 20), 0xFFFFFFFFu);
}

TEST_F(VolumeInformationTest, AttributesOfWritableAndProtectedVolumes) {
  PVCB vcb = MountedVcb();
  Bytes out;
  ASSERT_EQ(Query(FileFsAttributeInformation, 64, &out), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 0), 0x6u);
  EXPECT_EQ(At<LONG>(out, 4), 255);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 12), At<ULONG>(out, 8) / 2), u"JOVUDF");
  ULONG_PTR information = 0;
  EXPECT_EQ(Query(FileFsAttributeInformation, 16, &out, &information), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(At<ULONG>(out, 8), 4u);
  EXPECT_EQ(information, 16u);
  vcb->MountInfo.WriteProtectReasonFlags = 0x4000;
  ASSERT_EQ(Query(FileFsAttributeInformation, 64, &out), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 0), 0x80006u);
  vcb->MountInfo.WriteProtectReasonFlags = 0;
}

// A blank cartridge with its write-protect switch set mounts raw: no file-system name, read-only.
class RawVolumeTest : public MountedDriverFixture {};

TEST_F(RawVolumeTest, AttributesOfARawVolume) {
  MakeCartridgeDrive(12, 0xF1, /*switchSet=*/true);
  HANDLE volume = VolumeHandle(FILE_READ_DATA);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  ASSERT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  Bytes out(64);
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwQueryVolumeInformationFile(volume, &iosb, out.data(), 64, FileFsAttributeInformation), STATUS_SUCCESS);
  ULONG attributes, nameLength;
  std::memcpy(&attributes, out.data(), 4);
  std::memcpy(&nameLength, out.data() + 8, 4);
  EXPECT_EQ(attributes, 0x80006u);
  EXPECT_EQ(nameLength, 0u);
  EXPECT_EQ(iosb.Information, 12u);
}

// The label is copied as far as it fits, in whole characters, and a cut label is reported as such.
TEST_F(VolumeInformationTest, VolumeNameWholeAndCut) {
  Bytes out;
  ULONG_PTR information = 0;
  ASSERT_EQ(Query(FileFsVolumeInformation, 64, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 8), 0u) << "serial number";
  EXPECT_EQ(At<LONGLONG>(out, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 18), At<ULONG>(out, 12) / 2), u"ARCHIVE01");
  EXPECT_EQ(information, 18u + 18u);
  for (ULONG room : {10u, 11u}) {
    ASSERT_EQ(Query(FileFsVolumeInformation, 18 + room, &out, &information), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(At<ULONG>(out, 12), 10u);
    EXPECT_EQ(information, 18u + room);
  }
}

struct LabelCase {
  std::u16string label;
  NTSTATUS status;
};

TEST_F(VolumeInformationTest, LabelChecks) {
  const std::u16string hi(1, char16_t(0xD83D)), lo(1, char16_t(0xDE00));
  const LabelCase cases[] = {
      {std::u16string(63, u'L'), STATUS_SUCCESS},
      {std::u16string(64, u'L'), STATUS_INVALID_PARAMETER},
      {u"", STATUS_INVALID_PARAMETER},
      {u"LABEL" + hi, STATUS_OBJECT_NAME_INVALID},
      {u"LA" + lo + u"B", STATUS_OBJECT_NAME_INVALID},
      {u"A" + hi + hi + lo, STATUS_OBJECT_NAME_INVALID},
      {u"A" + hi + lo, STATUS_SUCCESS},
      {u"A:B", STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    const std::u16string before = Label();
    EXPECT_EQ(SetLabel(c.label), c.status) << jov::Utf16ToUtf8(c.label);
    EXPECT_EQ(Label(), NT_SUCCESS(c.status) ? c.label : before);
  }
}

// The caller's lengths are not trusted: an odd byte length, a stated length past the buffer.
TEST_F(VolumeInformationTest, LabelLengthsOfTheCaller) {
  EXPECT_EQ(SetLabel(u"ABC", 5, 4 + 6), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetLabel(u"ABC", 40, 4 + 6), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetLabel(u"ABC", 6, 3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Label(), u"ARCHIVE01");
  EXPECT_EQ(SetLabel(u"ABC", 0x10006, 4 + 6), STATUS_SUCCESS) << "the low 16 bits are the length";
  EXPECT_EQ(Label(), u"ABC");
}

TEST_F(VolumeInformationTest, LabelChangeLocksTheMediumAndWaitsForTheMetadataClose) {
  PVCB vcb = MountedVcb();
  const ULONG prevents = vcb->PreventEjectionCount;
  ASSERT_EQ(SetLabel(u"NEWLABEL"), STATUS_SUCCESS);
  EXPECT_EQ(Label(), u"NEWLABEL");
  EXPECT_TRUE(vcb->LabelChangePending);
  EXPECT_TRUE(vcb->LabelChangeEjectLock);
  EXPECT_EQ(vcb->PreventEjectionCount, prevents + 1);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH);
}

TEST_F(VolumeInformationTest, LabelRefusedOnFileHandlesAndOnVolumesNotWritable) {
  EXPECT_EQ(SetLabel(u"X", 2, 6, Handle(u"\\a.txt")), STATUS_ACCESS_DENIED);
  PVCB vcb = MountedVcb();
  vcb->MountInfo.WriteProtectReasonFlags = 0x4000;
  EXPECT_EQ(SetLabel(u"NEWLABEL"), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(Label(), u"ARCHIVE01");
  EXPECT_FALSE(vcb->LabelChangePending);
  vcb->MountInfo.WriteProtectReasonFlags = 0;
}

// A volume still there when the driver goes (nothing came to dismount it) goes with the driver: its
// locks and its pool do not outlive it.
TEST_F(VolumeInformationTest, AVolumeStillThereAtUnloadGoesWithTheDriver) { CloseAndUnloadLeavingNoPool(); }

// The label the volume handle's cleanup writes: the metadata flush's buffers go back to the pool.
TEST_F(VolumeInformationTest, ALabelWrittenAtCleanupLeavesNoPoolBehind) {
  ASSERT_EQ(SetLabel(u"NEWLABEL"), STATUS_SUCCESS);
  CloseAndUnloadLeavingNoPool();
}

}  // namespace
