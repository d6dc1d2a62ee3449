// Set information through the I/O manager on a mounted formatted cartridge: attributes and permissions,
// times, delete disposition, allocation and end of file, and the refusals of handles without the right
// and of volumes the caller may not write.
#include <gmock/gmock.h>

#include <cstring>

#include "dispatch/file_information.h"
#include "testing/mounted_driver_fixture.h"

namespace {

const std::vector<LaidEntry> kTree = {
    {u"a.txt", -1, false, 5000, 0x7FFF},
    {u"b.txt", -1, false, 5000, 0x7BDE},
    {u"ro.txt", -1, false, 10, 0x1084},
    {u"dir", -1, true},
    {u"inner.txt", 3, false, 10},
    {u"empty", -1, true},
};

constexpr ACCESS_MASK kWriteAll = FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA | DELETE | FILE_READ_DATA;

class SetInformationTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree(kTree);
  }

  template <typename T>
  static NTSTATUS Set(HANDLE handle, FILE_INFORMATION_CLASS infoClass, const T& record) {
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, const_cast<T*>(&record), sizeof(T), infoClass);
  }
  static NTSTATUS SetAttributes(HANDLE handle, ULONG attributes) {
    FILE_BASIC_INFORMATION basic{};
    basic.FileAttributes = attributes;
    return Set(handle, FileBasicInformation, basic);
  }
  static NTSTATUS SetDelete(HANDLE handle, bool deleteFile) {
    FILE_DISPOSITION_INFORMATION disposition{static_cast<BOOLEAN>(deleteFile)};
    return Set(handle, FileDispositionInformation, disposition);
  }
  static NTSTATUS SetSize(HANDLE handle, FILE_INFORMATION_CLASS infoClass, LONGLONG size) {
    LARGE_INTEGER value;
    value.QuadPart = size;
    return Set(handle, infoClass, value);
  }
  static PCCB CcbOf(HANDLE handle) {
    PFILE_OBJECT fileObject = nullptr;
    ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&fileObject), nullptr);
    PCCB ccb = static_cast<PCCB>(fileObject->FsContext2);
    ObDereferenceObject(fileObject);
    return ccb;
  }
  static ULONG FileObjectFlags(HANDLE handle) {
    PFILE_OBJECT fileObject = nullptr;
    ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&fileObject), nullptr);
    const ULONG flags = fileObject->Flags;
    ObDereferenceObject(fileObject);
    return flags;
  }
};

struct PermissionCase {
  const char16_t* path;
  ULONG before, readOnly;
};

TEST_F(SetInformationTest, ReadOnlyFollowsThePermissionsBothWays) {
  for (const auto& c : {PermissionCase{u"\\a.txt", 0x7FFF, 0x14A5}, PermissionCase{u"\\b.txt", 0x7BDE, 0x1084}}) {
    HANDLE file = Handle(c.path, kWriteAll);
    PFCB fcb = FcbOf(file);
    ASSERT_EQ(fcb->Permissions, c.before);
    ASSERT_EQ(SetAttributes(file, FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
    EXPECT_EQ(fcb->Permissions, c.readOnly);
    EXPECT_EQ(fcb->FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(fcb->FcbState & fileinfo::kFeDirty);
    ASSERT_EQ(SetAttributes(file, FILE_ATTRIBUTE_NORMAL), STATUS_SUCCESS);
    EXPECT_EQ(fcb->Permissions, c.before);
    EXPECT_EQ(fcb->FileAttributes, 0u);
  }
}

TEST_F(SetInformationTest, HiddenSystemArchiveAndTemporary) {
  HANDLE file = Handle(u"\\dir\\inner.txt", kWriteAll);
  PFCB fcb = FcbOf(file);
  ASSERT_EQ(SetAttributes(file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY),
            STATUS_SUCCESS);
  EXPECT_EQ(fcb->FileAttributes,
            static_cast<ULONG>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(fcb->FileCharacteristics & 0x01);
  EXPECT_EQ(fcb->FileFlags & 0x420, 0x420);
  EXPECT_TRUE(fcb->FcbState & FCB_STATE_TEMPORARY);
  EXPECT_TRUE(fcb->ParentDcb->FcbState & fileinfo::kDirEntriesDirty) << "the hidden bit lives in the parent's FID";
  EXPECT_TRUE(FileObjectFlags(file) & FO_TEMPORARY_FILE);
  ASSERT_EQ(SetAttributes(file, FILE_ATTRIBUTE_NORMAL), STATUS_SUCCESS);
  EXPECT_EQ(fcb->FileAttributes, 0u);
  EXPECT_FALSE(fcb->FileCharacteristics & 0x01);
  EXPECT_EQ(fcb->FileFlags & 0x420, 0);
  EXPECT_FALSE(fcb->FcbState & FCB_STATE_TEMPORARY);

  HANDLE dir = Handle(u"\\dir", kWriteAll);
  EXPECT_EQ(SetAttributes(dir, FILE_ATTRIBUTE_TEMPORARY), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(SetAttributes(dir, FILE_ATTRIBUTE_ARCHIVE), STATUS_SUCCESS);
  EXPECT_EQ(FcbOf(dir)->FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(SetAttributes(Handle(u"", kWriteAll), FILE_ATTRIBUTE_ARCHIVE), STATUS_INVALID_PARAMETER);
}

// Each changed attribute sets its on-disc bit from the new value: bits that disagree with the stored
// attributes end up agreeing with them.
TEST_F(SetInformationTest, AChangedAttributeSetsItsBitFromTheNewValue) {
  struct BitCase {
    const char* what;
    ULONG stored, given;
    USHORT flagsBefore;
    UCHAR characteristicsBefore;
    USHORT flagsAfter;
    UCHAR characteristicsAfter;
  };
  const BitCase cases[] = {
      {"archive cleared, its flag already clear", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL, 0, 0, 0, 0},
      {"system set, its flag already set", 0, FILE_ATTRIBUTE_SYSTEM, 0x400, 0, 0x400, 0},
      {"hidden set, its bit already set", 0, FILE_ATTRIBUTE_HIDDEN, 0, 0x01, 0, 0x01},
      {"archive and system set, flags clear", 0, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM, 0, 0, 0x420, 0},
  };
  HANDLE file = Handle(u"\\a.txt", kWriteAll);
  PFCB fcb = FcbOf(file);
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.what);
    fcb->FileAttributes = c.stored;
    fcb->FileFlags = static_cast<USHORT>((fcb->FileFlags & ~0x420) | c.flagsBefore);
    fcb->FileCharacteristics = static_cast<UCHAR>((fcb->FileCharacteristics & ~0x01) | c.characteristicsBefore);
    ASSERT_EQ(SetAttributes(file, c.given), STATUS_SUCCESS);
    EXPECT_EQ(fcb->FileFlags & 0x420, c.flagsAfter);
    EXPECT_EQ(fcb->FileCharacteristics & 0x01, c.characteristicsAfter);
  }
}

// The two deletions refused for a reason the user is told report the title, the reason, then the file.
TEST_F(SetInformationTest, DeletionRefusalsWithAReasonAreReportedInTheirOwnForm) {
  HANDLE readOnly = Handle(u"\\ro.txt", DELETE | FILE_READ_ATTRIBUTES);
  HANDLE notEmpty = Handle(u"\\dir", kWriteAll);
  RestartLog(0);
  EXPECT_EQ(SetDelete(readOnly, true), STATUS_CANNOT_DELETE);
  EXPECT_EQ(SetDelete(notEmpty, true), STATUS_DIRECTORY_NOT_EMPTY);
  EXPECT_THAT(StopLogText(),
              testing::ElementsAre("[3] E: Deleting the file failed because the file is read only. File: ro.txt "
                                   "UniqueID: 12 Error: 0x8A000004:",
                                   "[3] E: Failed to delete the folder because the folder contains file/folder(s). "
                                   "File: dir UniqueID: 13 Error: 0x8A000002:"));
}

TEST_F(SetInformationTest, TimesMinusOneAndZero) {
  HANDLE file = Handle(u"\\a.txt", kWriteAll);
  PFCB fcb = FcbOf(file);
  const LARGE_INTEGER write = fcb->LastWriteTime;
  const ULONG state = fcb->FcbState;
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(Set(file, FileBasicInformation, basic), STATUS_SUCCESS);
  EXPECT_EQ(fcb->FcbState, state) << "all zero changes nothing";
  basic.LastWriteTime.QuadPart = -1;
  ASSERT_EQ(Set(file, FileBasicInformation, basic), STATUS_SUCCESS);
  EXPECT_EQ(fcb->LastWriteTime.QuadPart, write.QuadPart);
  EXPECT_TRUE(CcbOf(file)->CcbFlags & fileinfo::kCcbFixedLastWrite);
  EXPECT_EQ(fcb->FcbState, state);
  basic.LastWriteTime.QuadPart = 0;
  basic.CreationTime.QuadPart = 131000000000000000;
  ASSERT_EQ(Set(file, FileBasicInformation, basic), STATUS_SUCCESS);
  EXPECT_EQ(fcb->CreationTime.QuadPart, 131000000000000000);
  EXPECT_TRUE(CcbOf(file)->CcbFlags & fileinfo::kCcbFixedCreation);
  EXPECT_TRUE(fcb->FcbState & fileinfo::kFeDirty);
}

TEST_F(SetInformationTest, DispositionCases) {
  EXPECT_EQ(SetDelete(Handle(u"\\ro.txt", DELETE | FILE_READ_ATTRIBUTES), true), STATUS_CANNOT_DELETE);
  EXPECT_EQ(SetDelete(Handle(u"\\dir", kWriteAll), true), STATUS_DIRECTORY_NOT_EMPTY);
  EXPECT_EQ(SetDelete(Handle(u"", kWriteAll), true), STATUS_CANNOT_DELETE);
  HANDLE file = Handle(u"\\a.txt", kWriteAll);
  EXPECT_EQ(SetDelete(file, false), STATUS_SUCCESS) << "nothing to withdraw";
  ASSERT_EQ(SetDelete(file, true), STATUS_SUCCESS);
  EXPECT_TRUE(FcbOf(file)->FcbState & FCB_STATE_DELETE_ON_CLOSE);
  EXPECT_EQ(SetDelete(file, false), STATUS_ACCESS_DENIED) << "a pending deletion stays";
  HANDLE empty = Handle(u"\\empty", kWriteAll);
  ASSERT_EQ(SetDelete(empty, true), STATUS_SUCCESS);
  EXPECT_TRUE(FcbOf(empty)->FcbState & FCB_STATE_DELETE_ON_CLOSE);

  // The proxy file goes only for the privileged process.
  HANDLE proxy = Handle(u"\\b.txt", kWriteAll);
  FcbOf(proxy)->FcbState |= FCB_STATE_PROXY_FILE;
  EXPECT_EQ(SetDelete(proxy, true), STATUS_CANNOT_DELETE);
  PVCB vcb = MountedVcb();
  vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  vcb->PrivilegedProcessID = PsGetCurrentProcessId();
  EXPECT_EQ(SetDelete(proxy, true), STATUS_SUCCESS);
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

// The cleanup of a changed file gives it the time of the change, unless the handle set its own.
TEST_F(SetInformationTest, CleanupKeepsTheLastWriteTimeAHandleSet) {
  HANDLE keeper = Handle(u"\\a.txt", kWriteAll);
  PFCB fcb = FcbOf(keeper);
  HANDLE setter = Handle(u"\\a.txt", kWriteAll);
  FILE_BASIC_INFORMATION basic{};
  basic.LastWriteTime.QuadPart = 131000000000000000;
  ASSERT_EQ(Set(setter, FileBasicInformation, basic), STATUS_SUCCESS);
  ASSERT_EQ(SetSize(setter, FileEndOfFileInformation, 3000), STATUS_SUCCESS);
  ASSERT_TRUE(FileObjectFlags(setter) & FO_FILE_MODIFIED);
  ZwClose(setter);
  EXPECT_EQ(fcb->LastWriteTime.QuadPart, 131000000000000000);
  // Giving the time the file already has fixes it as well (a writer restoring the times it read).
  HANDLE restorer = Handle(u"\\a.txt", kWriteAll);
  ASSERT_EQ(SetSize(restorer, FileEndOfFileInformation, 2500), STATUS_SUCCESS);
  ASSERT_EQ(Set(restorer, FileBasicInformation, basic), STATUS_SUCCESS);
  ZwClose(restorer);
  EXPECT_EQ(fcb->LastWriteTime.QuadPart, 131000000000000000);
  HANDLE changer = Handle(u"\\a.txt", kWriteAll);
  ASSERT_EQ(SetSize(changer, FileEndOfFileInformation, 2000), STATUS_SUCCESS);
  ZwClose(changer);
  EXPECT_GT(fcb->LastWriteTime.QuadPart, 131000000000000000);
  ZwClose(keeper);
}

TEST_F(SetInformationTest, EndOfFileShrinkGrowInsideAndBeyond) {
  HANDLE file = Handle(u"\\a.txt", kWriteAll);
  PFCB fcb = FcbOf(file);
  const LONGLONG allocation = fcb->Header.AllocationSize.QuadPart;
  ASSERT_GE(allocation, 5000);
  ASSERT_EQ(SetSize(file, FileEndOfFileInformation, 1000), STATUS_SUCCESS);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, 1000);
  EXPECT_LE(fcb->Header.ValidDataLength.QuadPart, 1000);
  EXPECT_TRUE(fcb->FcbState & fileinfo::kTruncateAtCleanup);
  EXPECT_TRUE(fcb->FcbState & fileinfo::kFeDirty) << "the new size is written with the file entry";
  ASSERT_EQ(SetSize(file, FileEndOfFileInformation, allocation), STATUS_SUCCESS);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, allocation);
  EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, allocation);
  EXPECT_EQ(SetSize(file, FileEndOfFileInformation, allocation + 1), STATUS_ACCESS_DENIED);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, allocation);
  EXPECT_EQ(SetSize(Handle(u"\\dir", kWriteAll), FileEndOfFileInformation, 0), STATUS_INVALID_DEVICE_REQUEST);
}

// A refused allocation change leaves cleanup nothing to cut.
TEST_F(SetInformationTest, AllocationShrinksAndIsNeverGrown) {
  HANDLE file = Handle(u"\\b.txt", kWriteAll);
  PFCB fcb = FcbOf(file);
  const LONGLONG allocation = fcb->Header.AllocationSize.QuadPart;
  EXPECT_EQ(SetSize(file, FileAllocationInformation, allocation + 4096), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(fcb->FcbState & fileinfo::kTruncateAtCleanup);
  EXPECT_FALSE(FileObjectFlags(file) & FO_FILE_MODIFIED);
  EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, allocation);
  ASSERT_EQ(SetSize(file, FileAllocationInformation, 0), STATUS_SUCCESS);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, 0);
  EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, 0);
  EXPECT_TRUE(fcb->FcbState & fileinfo::kTruncateAtCleanup);
  EXPECT_TRUE(fcb->FcbState & fileinfo::kAllocationDirty);
  EXPECT_TRUE(FileObjectFlags(file) & FO_FILE_MODIFIED);
}

// Each changing class needs its right on the handle; the position needs none.
TEST_F(SetInformationTest, ReadOnlyHandleIsRefusedEveryChangingClass) {
  HANDLE file = Handle(u"\\a.txt", FILE_READ_ATTRIBUTES | FILE_READ_DATA);
  PFCB fcb = FcbOf(file);
  const ULONG state = fcb->FcbState;
  EXPECT_EQ(SetAttributes(file, FILE_ATTRIBUTE_READONLY), STATUS_ACCESS_DENIED);
  EXPECT_EQ(SetDelete(file, true), STATUS_ACCESS_DENIED);
  EXPECT_EQ(SetSize(file, FileEndOfFileInformation, 10), STATUS_ACCESS_DENIED);
  EXPECT_EQ(SetSize(file, FileAllocationInformation, 10), STATUS_ACCESS_DENIED);
  struct {
    FILE_RENAME_INFORMATION info;
    WCHAR rest[8];
  } rename{};
  rename.info.FileNameLength = 10;
  std::memcpy(rename.info.FileName, u"x.txt", 10);
  EXPECT_EQ(Set(file, FileRenameInformation, rename), STATUS_ACCESS_DENIED);
  EXPECT_EQ(fcb->FcbState, state);
  EXPECT_EQ(fcb->FileAttributes, 0u);
  FILE_POSITION_INFORMATION position{};
  position.CurrentByteOffset.QuadPart = 77;
  EXPECT_EQ(Set(file, FilePositionInformation, position), STATUS_SUCCESS);
}

// A volume the caller may not write takes no change that would be reported done and never written.
TEST_F(SetInformationTest, NotWritableVolumeTakesNoChange) {
  HANDLE file = Handle(u"\\a.txt", kWriteAll);
  PVCB vcb = MountedVcb();
  vcb->MountInfo.WriteProtectReasonFlags = 0x4000;
  EXPECT_EQ(SetAttributes(file, FILE_ATTRIBUTE_READONLY), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(SetDelete(file, true), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(SetSize(file, FileEndOfFileInformation, 10), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(FcbOf(file)->FileAttributes, 0u);
  vcb->MountInfo.WriteProtectReasonFlags = 0;
  FILE_POSITION_INFORMATION position{};
  EXPECT_EQ(Set(file, FileLinkInformation, position), STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace
