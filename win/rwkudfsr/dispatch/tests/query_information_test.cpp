// File and directory queries through the I/O manager on a mounted formatted cartridge: every class at
// its exact size, one byte under its fixed part and too short for the name, the attribute rules of
// root, directory and file, and the fast queries beside the IRP ones.
#include <gmock/gmock.h>

#include <cstring>

#include "dispatch/file_information.h"
#include "testing/mounted_driver_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::vector<LaidEntry> kTree = {
    {u"a.txt", -1, false, 5000},
    {u"dir", -1, true},
    {u"inner.txt", 1, false, 10},
    {u"ro.txt", -1, false, 10, 0x1084},
};

class QueryInformationTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree(kTree);
  }

  // An IRP query into a buffer of exactly `length` bytes (with guard bytes past it checked).
  NTSTATUS Query(HANDLE handle, FILE_INFORMATION_CLASS infoClass, ULONG length, Bytes* out, ULONG_PTR* information) {
    Bytes buffer(length + 8, 0xEE);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = STATUS_PENDING;
    WithoutFastIo([&] { status = ZwQueryInformationFile(handle, &iosb, buffer.data(), length, infoClass); });
    for (size_t i = length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the buffer";
    buffer.resize(length);
    *out = buffer;
    *information = iosb.Information;
    return status;
  }

  template <typename T>
  static T At(const Bytes& b, size_t offset) {
    T value;
    std::memcpy(&value, b.data() + offset, sizeof(T));
    return value;
  }
};

struct ClassCase {
  FILE_INFORMATION_CLASS infoClass;
  ULONG fixed;
  bool named;  // the record ends with a name
};

TEST_F(QueryInformationTest, EveryClassExactShortAndCut) {
  HANDLE file = Handle(u"\\dir\\inner.txt");
  const std::u16string path = u"\\dir\\inner.txt";
  const ULONG pathBytes = static_cast<ULONG>(path.size() * 2);
  const ClassCase cases[] = {
      {FileBasicInformation, 40, false},     {FileStandardInformation, 24, false},
      {FileInternalInformation, 8, false},   {FileEaInformation, 4, false},
      {FileNameInformation, 4, true},        {FilePositionInformation, 8, false},
      {FileAllInformation, 100, true},       {FileAlternateNameInformation, 4, true},
      {FileNetworkOpenInformation, 56, false}, {FileAttributeTagInformation, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.infoClass));
    Bytes out;
    ULONG_PTR information = 0;
    // One byte under the fixed part: refused, nothing written.
    EXPECT_EQ(Query(file, c.infoClass, c.fixed - 1, &out, &information), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(information, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    if (!c.named) {
      EXPECT_EQ(Query(file, c.infoClass, c.fixed, &out, &information), STATUS_SUCCESS);
      EXPECT_EQ(information, c.fixed);
      continue;
    }
    // The name's full length in FileNameLength; a cut name in whole characters.
    const ULONG nameAt = c.fixed;
    EXPECT_EQ(Query(file, c.infoClass, nameAt + 3, &out, &information), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(information, nameAt + 3);
    if (c.infoClass != FileAlternateNameInformation) {
      EXPECT_EQ(At<ULONG>(out, nameAt - 4), pathBytes);
      EXPECT_EQ(At<char16_t>(out, nameAt), u'\\');
      EXPECT_EQ(Query(file, c.infoClass, nameAt + pathBytes, &out, &information), STATUS_SUCCESS);
      EXPECT_EQ(information, nameAt + pathBytes);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + nameAt), path.size()), path);
    }
  }
}

TEST_F(QueryInformationTest, AllInformationFillsEveryFixedFieldBeforeTheCutName) {
  HANDLE file = Handle(u"\\a.txt");
  Bytes out;
  ULONG_PTR information = 0;
  EXPECT_EQ(Query(file, FileAllInformation, 102, &out, &information), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(information, 102u);
  EXPECT_EQ(At<LONGLONG>(out, 48), 5000);                     // end of file
  EXPECT_EQ(At<ULONG>(out, 56), 1u);                          // links
  EXPECT_EQ(At<ULONG64>(out, 64), UniqueIdOf(0));             // index number
  EXPECT_EQ(At<ULONG>(out, 96), 12u);                         // "\a.txt"
  EXPECT_EQ(At<char16_t>(out, 100), u'\\');
}

TEST_F(QueryInformationTest, AttributeRulesOfRootDirectoryAndFile) {
  HANDLE root = Handle(u"");
  HANDLE dir = Handle(u"\\dir");
  HANDLE file = Handle(u"\\a.txt");
  HANDLE readOnly = Handle(u"\\ro.txt");
  PFCB dirFcb = FcbOf(dir);
  dirFcb->FileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
  PFCB fileFcb = FcbOf(file);
  fileFcb->FcbState |= FCB_STATE_TEMPORARY;
  Bytes out;
  ULONG_PTR information = 0;
  struct {
    HANDLE handle;
    ULONG basic, network;
  } cases[] = {
      {dir, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {file, FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_TEMPORARY},
      {readOnly, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Query(c.handle, FileBasicInformation, 40, &out, &information), STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(out, 32), c.basic);
    ASSERT_EQ(Query(c.handle, FileNetworkOpenInformation, 56, &out, &information), STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(out, 48), c.network);
    ASSERT_EQ(Query(c.handle, FileAttributeTagInformation, 8, &out, &information), STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(out, 0), c.network);
  }
  fileFcb->FcbState &= ~FCB_STATE_TEMPORARY;
  ASSERT_EQ(Query(file, FileBasicInformation, 40, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 32), static_cast<ULONG>(FILE_ATTRIBUTE_NORMAL));

  // The root: its own times in the basic record, 1980-01-01 in the network-open record.
  PFCB rootFcb = FcbOf(root);
  rootFcb->CreationTime.QuadPart = 1234;
  ASSERT_EQ(Query(root, FileBasicInformation, 40, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<LONGLONG>(out, 0), 1234);
  ASSERT_EQ(Query(root, FileNetworkOpenInformation, 56, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<LONGLONG>(out, 0), fileinfo::RootNetworkTime().QuadPart);
  EXPECT_EQ(At<LONGLONG>(out, 24), 0);
  ASSERT_EQ(Query(root, FileStandardInformation, 24, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(out[21], 1);
}

TEST_F(QueryInformationTest, DeletePendingUnlistedClassesAndTheVolumeHandle) {
  HANDLE file = Handle(u"\\a.txt");
  FcbOf(file)->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  Bytes out;
  ULONG_PTR information = 0;
  ASSERT_EQ(Query(file, FileStandardInformation, 24, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(out[20], 1);
  EXPECT_EQ(At<ULONG>(out, 16), 1u);
  FcbOf(file)->FcbState &= ~FCB_STATE_DELETE_ON_CLOSE;
  EXPECT_EQ(Query(file, FileStreamInformation, 64, &out, &information), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(information, 0u);
  EXPECT_EQ(Query(VolumeHandle(), FileBasicInformation, 40, &out, &information), STATUS_INVALID_PARAMETER);
}

// A file below a directory whose full name was never stored still reports its path.
TEST_F(QueryInformationTest, NameOfAFileBelowADirectoryWithoutAStoredName) {
  HANDLE file = Handle(u"\\dir\\inner.txt");
  PFCB fcb = FcbOf(file);
  PDCB dir = fcb->ParentDcb;
  UNICODE_STRING kept = dir->FullFileName;
  dir->FullFileName = UNICODE_STRING{};
  Bytes out;
  ULONG_PTR information = 0;
  ASSERT_EQ(Query(file, FileNameInformation, 64, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 4), At<ULONG>(out, 0) / 2),
            u"\\dir\\inner.txt");
  if (dir->FullFileName.Buffer) MyFreePool(dir->FullFileName.Buffer);
  dir->FullFileName = kept;
}

// The fast queries answer without an IRP and keep their own rules: the root shows zero times and the
// directory attribute, a subdirectory its stored attributes, the change time of the network-open
// record is 1980-01-01.
TEST_F(QueryInformationTest, FastQueriesBesideTheIrpQueries) {
  HANDLE root = Handle(u"");
  HANDLE dir = Handle(u"\\dir");
  HANDLE file = Handle(u"\\a.txt");
  FcbOf(dir)->FileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
  FcbOf(root)->CreationTime.QuadPart = 99;
  IO_STATUS_BLOCK iosb{};
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(ZwQueryInformationFile(root, &iosb, &basic, sizeof(basic), FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.CreationTime.QuadPart, 0);
  EXPECT_EQ(basic.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_EQ(ZwQueryInformationFile(dir, &iosb, &basic, sizeof(basic), FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE));
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(dir, &iosb, &standard, sizeof(standard), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_TRUE(standard.Directory);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 0);
  ASSERT_EQ(ZwQueryInformationFile(file, &iosb, &standard, sizeof(standard), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 5000);
  EXPECT_EQ(iosb.Information, sizeof(standard));
  FILE_NETWORK_OPEN_INFORMATION network{};
  ASSERT_EQ(ZwQueryInformationFile(file, &iosb, &network, sizeof(network), FileNetworkOpenInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(network.ChangeTime.QuadPart, fileinfo::RootNetworkTime().QuadPart);
  EXPECT_EQ(network.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_NORMAL));
  Bytes out;
  ULONG_PTR information = 0;
  ASSERT_EQ(Query(file, FileNetworkOpenInformation, 56, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<LONGLONG>(out, 24), 0) << "the IRP query reports no change time";
  ASSERT_EQ(Query(dir, FileBasicInformation, 40, &out, &information), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(out, 32), static_cast<ULONG>(FILE_ATTRIBUTE_DIRECTORY));
}

// The proxy file is answered by the fast queries for the privileged process only; the IRP query
// answers everyone.
TEST_F(QueryInformationTest, ProxyFileFastQueriesOnlyForThePrivilegedProcess) {
  HANDLE file = Handle(u"\\a.txt");
  PFCB fcb = FcbOf(file);
  fcb->FcbState |= FCB_STATE_PROXY_FILE;
  PVCB vcb = MountedVcb();
  PFILE_OBJECT fileObject = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(file, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&fileObject), nullptr),
            STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb{};
  FILE_BASIC_INFORMATION basic{};
  EXPECT_FALSE(YmfsFastQueryBasicInfo(fileObject, TRUE, &basic, &iosb, nullptr));
  vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  vcb->PrivilegedProcessID = PsGetCurrentProcessId();
  EXPECT_TRUE(YmfsFastQueryBasicInfo(fileObject, TRUE, &basic, &iosb, nullptr));
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
  ObDereferenceObject(fileObject);
  fcb->FcbState &= ~FCB_STATE_PROXY_FILE;
}

}  // namespace
