// Zw file calls on a drive C: that points at a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/dos_path.h"
#include "kernel/kernel.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

// ZwCreateFile on a Windows path; the handle (or null) in *handle.
NTSTATUS Create(std::u16string path, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options, HANDLE* handle,
                ULONG_PTR* information = nullptr) {
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwCreateFile(handle, access, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options, nullptr, 0);
  if (information) *information = ioStatus.Information;
  return status;
}

class ZwFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Drive());
    jov::SetDriveRoot(u'C', Drive());
  }
  void TearDown() override { jov::SetDriveRoot(u'C', {}); }

  fs::path Drive() const { return dir_.path() / "c"; }

  static void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  jov::testing::TempDir dir_;
};

constexpr ULONG kSync = FILE_SYNCHRONOUS_IO_NONALERT;

TEST(DosPathTest, MapsWindowsFormsOntoTheDriveFolder) {
  jov::testing::TempDir dir;
  jov::SetDriveRoot(u'C', dir.path());
  struct Case {
    std::u16string path;
    jov::DosPathResult result;
    std::string relative;
  };
  const Case cases[] = {
      {u"C:\\logs\\a.log", jov::DosPathResult::Ok, "logs/a.log"},
      {u"\\??\\C:\\logs\\a.log", jov::DosPathResult::Ok, "logs/a.log"},
      {u"\\DosDevices\\c:\\logs\\", jov::DosPathResult::Ok, "logs"},
      {u"\\\\?\\C:\\x", jov::DosPathResult::Ok, "x"},
      {u"\\DosDevices\\C:\\a\\..\\b", jov::DosPathResult::InvalidName, ""},
      {u"\\DosDevices\\C:\\a/../../etc", jov::DosPathResult::InvalidName, ""},
      {u"\\DosDevices\\C:\\a\\\\b", jov::DosPathResult::InvalidName, ""},
      {u"\\DosDevices\\Q:\\x", jov::DosPathResult::DriveNotMapped, ""},
      {u"\\Device\\HarddiskVolume1\\x", jov::DosPathResult::NotADrivePath, ""},
  };
  for (const Case& c : cases) {
    fs::path host;
    EXPECT_EQ(jov::DosPathToHost(c.path, &host), c.result) << jov::Utf16ToUtf8(c.path);
    if (c.result == jov::DosPathResult::Ok) {
      EXPECT_EQ(host, dir.path() / c.relative) << jov::Utf16ToUtf8(c.path);
    }
  }
  jov::SetDriveRoot(u'C', {});
}

TEST_F(ZwFileTest, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    ULONG disposition;
    bool exists;
    NTSTATUS status;
    ULONG_PTR information;
    std::string contentAfter;  // of an existing file holding "old"
  };
  const Case cases[] = {
      {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, ""},
      {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
      {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, ""},
      {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, ""},
  };
  for (const Case& c : cases) {
    fs::path file = Drive() / "f.bin";
    fs::remove(file);
    if (c.exists) WriteText(file, "old");
    HANDLE handle = nullptr;
    ULONG_PTR information = 99;
    NTSTATUS status = Create(u"\\DosDevices\\C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition,
                             FILE_NON_DIRECTORY_FILE | kSync, &handle, &information);
    EXPECT_EQ(status, c.status) << "disposition " << c.disposition << " exists " << c.exists;
    if (NT_SUCCESS(status)) {
      EXPECT_EQ(information, c.information) << "disposition " << c.disposition;
      ZwClose(handle);
    }
    EXPECT_EQ(fs::exists(file), c.exists || NT_SUCCESS(status));
    if (fs::exists(file)) {
      EXPECT_EQ(ReadText(file), c.contentAfter) << "disposition " << c.disposition;
    }
  }
}

TEST_F(ZwFileTest, MissingFolderAndWrongKindAreRefused) {
  HANDLE h = nullptr;
  fs::create_directories(Drive() / "dir");
  WriteText(Drive() / "file", "x");
  EXPECT_EQ(Create(u"\\??\\C:\\nowhere\\f", GENERIC_WRITE, 0, FILE_OPEN_IF, kSync, &h), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(Create(u"\\??\\C:\\dir", GENERIC_READ, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &h), STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(Create(u"\\??\\C:\\file", GENERIC_READ, 0, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_NOT_A_DIRECTORY);
  EXPECT_EQ(Create(u"\\??\\C:\\a\\..\\file", GENERIC_READ, 0, FILE_OPEN, 0, &h), STATUS_OBJECT_NAME_INVALID);
  ULONG_PTR information = 0;
  ASSERT_EQ(Create(u"\\??\\C:\\dir\\made", FILE_LIST_DIRECTORY, FILE_SHARE_VALID_FLAGS, FILE_OPEN_IF,
                   FILE_DIRECTORY_FILE | kSync, &h, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, FILE_CREATED);
  EXPECT_TRUE(fs::is_directory(Drive() / "dir" / "made"));
  ZwClose(h);
}

TEST_F(ZwFileTest, ShareModesOfConcurrentOpens) {
  struct Case {
    ACCESS_MASK firstAccess;
    ULONG firstShare;
    ACCESS_MASK secondAccess;
    ULONG secondShare;
    NTSTATUS second;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, STATUS_SUCCESS},
      // Opens for attributes only take no part in sharing.
      {GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},
  };
  WriteText(Drive() / "shared", "data");
  for (const Case& c : cases) {
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(Create(u"C:\\shared", c.firstAccess, c.firstShare, FILE_OPEN, kSync, &first), STATUS_SUCCESS);
    EXPECT_EQ(Create(u"C:\\shared", c.secondAccess, c.secondShare, FILE_OPEN, kSync, &second), c.second)
        << std::hex << c.firstAccess << " " << c.firstShare << " then " << c.secondAccess << " " << c.secondShare;
    if (second) ZwClose(second);
    ZwClose(first);
    // Once the first handle is gone the same open succeeds.
    ASSERT_EQ(Create(u"C:\\shared", c.secondAccess, c.secondShare, FILE_OPEN, kSync, &second), STATUS_SUCCESS);
    ZwClose(second);
  }
}

TEST_F(ZwFileTest, ReadWritePositionsAndEndOfFile) {
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\rw", GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, kSync, &h), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  char text[] = "hello";
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, text, 5, nullptr, nullptr), STATUS_SUCCESS);
  LARGE_INTEGER at;
  at.QuadPart = 10;
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, text, 5, &at, nullptr), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &standard, sizeof(standard), FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 15);
  FILE_POSITION_INFORMATION position{};
  ASSERT_EQ(ZwQueryInformationFile(h, &io, &position, sizeof(position), FilePositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(position.CurrentByteOffset.QuadPart, 15);
  EXPECT_EQ(ZwQueryInformationFile(h, &io, &standard, sizeof(standard) - 1, FileStandardInformation),
            STATUS_INFO_LENGTH_MISMATCH);

  char buffer[32] = {};
  at.QuadPart = 12;
  ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer), &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 3u) << "a short read is a success";
  at.QuadPart = 15;
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer), &at, nullptr), STATUS_END_OF_FILE);

  FILE_END_OF_FILE_INFORMATION eof{};
  eof.EndOfFile.QuadPart = 4;
  ASSERT_EQ(ZwSetInformationFile(h, &io, &eof, sizeof(eof), FileEndOfFileInformation), STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(ReadText(Drive() / "rw"), "hell");
}

TEST_F(ZwFileTest, AppendOnlyHandleWritesAtTheEnd) {
  WriteText(Drive() / "log", "one\n");
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\log", FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN, kSync, &h), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  char two[] = "two\n";
  LARGE_INTEGER start{};
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, two, 4, &start, nullptr), STATUS_SUCCESS);
  char buffer[8];
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 4, &start, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(h);
  EXPECT_EQ(ReadText(Drive() / "log"), "one\ntwo\n");
}

TEST_F(ZwFileTest, UnbufferedHandleTakesOnlySectorAlignedTransfers) {
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\raw", GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, kSync | FILE_NO_INTERMEDIATE_BUFFERING, &h),
            STATUS_SUCCESS);
  std::vector<char> data(4096, 'x');
  IO_STATUS_BLOCK io{};
  struct Case {
    LONGLONG offset;
    ULONG length;
    NTSTATUS status;
  };
  const Case cases[] = {{0, 4096, STATUS_SUCCESS}, {512, 512, STATUS_SUCCESS}, {100, 512, STATUS_INVALID_PARAMETER},
                        {0, 100, STATUS_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    LARGE_INTEGER at;
    at.QuadPart = c.offset;
    EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, data.data(), c.length, &at, nullptr), c.status)
        << c.offset << "+" << c.length;
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, data.data(), c.length, &at, nullptr), c.status)
        << c.offset << "+" << c.length;
  }
  ZwClose(h);
}

TEST_F(ZwFileTest, DeleteHappensWhenTheLastHandleGoes) {
  WriteText(Drive() / "doomed", "x");
  HANDLE reader = nullptr, deleter = nullptr;
  ASSERT_EQ(Create(u"C:\\doomed", GENERIC_READ, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &reader), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"C:\\doomed", DELETE, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &deleter), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  ASSERT_EQ(ZwSetInformationFile(deleter, &io, &disposition, sizeof(disposition), FileDispositionInformation),
            STATUS_SUCCESS);
  HANDLE third = nullptr;
  EXPECT_EQ(Create(u"C:\\doomed", GENERIC_READ, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &third), STATUS_DELETE_PENDING);
  ZwClose(deleter);
  EXPECT_TRUE(fs::exists(Drive() / "doomed")) << "another handle is still open";
  ZwClose(reader);
  EXPECT_FALSE(fs::exists(Drive() / "doomed"));

  // A handle without DELETE access cannot ask for it; ZwDeleteFile and delete-on-close can.
  WriteText(Drive() / "keep", "x");
  ASSERT_EQ(Create(u"C:\\keep", GENERIC_READ, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &reader), STATUS_SUCCESS);
  EXPECT_EQ(ZwSetInformationFile(reader, &io, &disposition, sizeof(disposition), FileDispositionInformation),
            STATUS_ACCESS_DENIED);
  ZwClose(reader);
  std::u16string name = u"\\??\\C:\\keep";
  UNICODE_STRING uname = jov::MakeUnicodeString(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_SUCCESS);
  EXPECT_FALSE(fs::exists(Drive() / "keep"));
  EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ZwFileTest, RenameReplacesOnlyWhenAsked) {
  fs::create_directories(Drive() / "logs");
  WriteText(Drive() / "scratch", "new");
  WriteText(Drive() / "logs" / "ERROR_LCF", "old");
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\scratch", GENERIC_READ | DELETE, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &h), STATUS_SUCCESS);
  std::u16string target = u"\\DosDevices\\C:\\logs\\ERROR_LCF";
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * 2);
  auto* rename = reinterpret_cast<PFILE_RENAME_INFORMATION>(buffer.data());
  rename->FileNameLength = static_cast<ULONG>(target.size() * 2);
  memcpy(rename->FileName, target.data(), target.size() * 2);
  IO_STATUS_BLOCK io{};
  rename->ReplaceIfExists = FALSE;
  EXPECT_EQ(ZwSetInformationFile(h, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation),
            STATUS_OBJECT_NAME_COLLISION);
  rename->ReplaceIfExists = TRUE;
  EXPECT_EQ(ZwSetInformationFile(h, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation),
            STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_FALSE(fs::exists(Drive() / "scratch"));
  EXPECT_EQ(ReadText(Drive() / "logs" / "ERROR_LCF"), "new");
}

class ZwDirectoryTest : public ZwFileTest {
 protected:
  // Every name the query returns, one entry per call.
  std::vector<std::string> List(const std::u16string& pattern, NTSTATUS* firstStatus = nullptr) {
    HANDLE h = nullptr;
    EXPECT_EQ(Create(u"C:\\logs", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_VALID_FLAGS, FILE_OPEN,
                     FILE_DIRECTORY_FILE | kSync, &h),
              STATUS_SUCCESS);
    std::u16string p = pattern;
    UNICODE_STRING expression = jov::MakeUnicodeString(p);
    std::vector<std::string> names;
    alignas(8) UCHAR buffer[512];
    IO_STATUS_BLOCK io{};
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
      NTSTATUS status = ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer),
                                             FileNamesInformation, TRUE, &expression, restart);
      if (restart && firstStatus) *firstStatus = status;
      if (!NT_SUCCESS(status)) break;
      auto* entry = reinterpret_cast<PFILE_NAMES_INFORMATION>(buffer);
      names.push_back(jov::Utf16ToUtf8(std::u16string_view(entry->FileName, entry->FileNameLength / 2)));
    }
    ZwClose(h);
    return names;
  }
};

TEST_F(ZwDirectoryTest, WildcardsSelectEntriesInUpperCaseOrder) {
  fs::create_directories(Drive() / "logs");
  for (const char* name : {"JOVUDFSR_20261201.log", "jovudfsr_20261130.log", "JOVMF_20261201.log",
                           "JOVUDFSR_2026120.log", "JOVUDFSR_20261201.log.bak", "readme"}) {
    WriteText(Drive() / "logs" / name, "");
  }
  using V = std::vector<std::string>;
  struct Case {
    std::u16string pattern;
    V names;
  };
  const Case cases[] = {
      {u"JOVUDFSR_????????.log", V{"jovudfsr_20261130.log", "JOVUDFSR_20261201.log"}},
      {u"*.log", V{"JOVMF_20261201.log", "jovudfsr_20261130.log", "JOVUDFSR_2026120.log", "JOVUDFSR_20261201.log"}},
      {u"<.log", V{"JOVMF_20261201.log", "jovudfsr_20261130.log", "JOVUDFSR_2026120.log", "JOVUDFSR_20261201.log"}},
      {u"*.log*", V{"JOVMF_20261201.log", "jovudfsr_20261130.log", "JOVUDFSR_2026120.log", "JOVUDFSR_20261201.log",
                    "JOVUDFSR_20261201.log.bak"}},
      {u"readme\"", V{"readme"}},
      {u"read>>>>\"*", V{"readme"}},
      {u"README", V{"readme"}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern), c.names) << jov::Utf16ToUtf8(c.pattern);
  EXPECT_EQ(List(u"*"), (V{".", "..", "JOVMF_20261201.log", "jovudfsr_20261130.log", "JOVUDFSR_2026120.log",
                           "JOVUDFSR_20261201.log", "JOVUDFSR_20261201.log.bak", "readme"}));
  NTSTATUS first = STATUS_SUCCESS;
  EXPECT_TRUE(List(u"nothing*", &first).empty());
  EXPECT_EQ(first, STATUS_NO_SUCH_FILE);
}

TEST_F(ZwDirectoryTest, ShortBufferCutsTheFirstNameAndSeveralEntriesChain) {
  fs::create_directories(Drive() / "logs");
  for (const char* name : {"a", "bb", "ccc"}) WriteText(Drive() / "logs" / name, "12345");
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\logs", FILE_LIST_DIRECTORY, FILE_SHARE_VALID_FLAGS, FILE_OPEN, FILE_DIRECTORY_FILE | kSync, &h),
            STATUS_SUCCESS);
  std::u16string p = u"?*";
  UNICODE_STRING expression = jov::MakeUnicodeString(p);
  IO_STATUS_BLOCK io{};
  alignas(8) UCHAR buffer[1024];
  constexpr ULONG kFixed = offsetof(FILE_DIRECTORY_INFORMATION, FileName);
  EXPECT_EQ(ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, kFixed - 1, FileDirectoryInformation, FALSE,
                                 &expression, TRUE),
            STATUS_INFO_LENGTH_MISMATCH);
  // "." fits only without its name: cut, and it counts as returned.
  EXPECT_EQ(ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, kFixed, FileDirectoryInformation, FALSE,
                                 &expression, TRUE),
            STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer), FileDirectoryInformation,
                                 FALSE, &expression, FALSE),
            STATUS_SUCCESS);
  std::vector<std::string> names;
  for (auto* e = reinterpret_cast<PFILE_DIRECTORY_INFORMATION>(buffer);;
       e = reinterpret_cast<PFILE_DIRECTORY_INFORMATION>(reinterpret_cast<UCHAR*>(e) + e->NextEntryOffset)) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 8, 0u);
    names.push_back(jov::Utf16ToUtf8(std::u16string_view(e->FileName, e->FileNameLength / 2)));
    if (names.back().size() <= 3 && names.back() != "..") {
      EXPECT_EQ(e->EndOfFile.QuadPart, 5);
    }
    if (!e->NextEntryOffset) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"..", "a", "bb", "ccc"}));
  EXPECT_EQ(ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer), FileDirectoryInformation,
                                 FALSE, &expression, FALSE),
            STATUS_NO_MORE_FILES);
  ZwClose(h);
}

TEST_F(ZwFileTest, VolumeReportsNtfsAndCompressionCanBeTurnedOff) {
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\v", GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, kSync, &h), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  alignas(8) UCHAR buffer[64];
  ASSERT_EQ(ZwQueryVolumeInformationFile(h, &io, buffer, sizeof(buffer), FileFsAttributeInformation), STATUS_SUCCESS);
  auto* attributes = reinterpret_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
  EXPECT_EQ(std::u16string_view(attributes->FileSystemName, attributes->FileSystemNameLength / 2), u"NTFS");
  EXPECT_EQ(ZwQueryVolumeInformationFile(h, &io, buffer, offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) + 2,
                                         FileFsAttributeInformation),
            STATUS_BUFFER_OVERFLOW);
  FILE_FS_SIZE_INFORMATION size{};
  ASSERT_EQ(ZwQueryVolumeInformationFile(h, &io, &size, sizeof(size), FileFsSizeInformation), STATUS_SUCCESS);
  EXPECT_GT(size.TotalAllocationUnits.QuadPart, 0);
  USHORT format = COMPRESSION_FORMAT_NONE;
  EXPECT_EQ(ZwFsControlFile(h, nullptr, nullptr, nullptr, &io, FSCTL_SET_COMPRESSION, &format, sizeof(format), nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwFlushBuffersFile(h, &io), STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
}

TEST_F(ZwFileTest, FlushRequestReachesTheHostFileThroughItsDevice) {
  HANDLE h = nullptr;
  ASSERT_EQ(Create(u"C:\\flushed", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h), STATUS_SUCCESS);
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(h, FILE_WRITE_DATA, IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
  auto* fileObject = static_cast<PFILE_OBJECT>(object);
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
  ASSERT_NE(device, nullptr);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, device, nullptr, 0, nullptr, &event, &io);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->FileObject = fileObject;
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), status = io.Status;
  EXPECT_EQ(status, STATUS_SUCCESS);
  ObDereferenceObject(object);
  ZwClose(h);
  // Another kind of handle is not a file object.
  EXPECT_EQ(ObReferenceObjectByHandle(h, 0, IoFileObjectType, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
}

// A machine kept for the whole program (a benchmark's) closes its volumes' files from a static
// destructor at exit, though the process opened its first file only after that machine was made.
TEST(ZwFileExitTest, AFileClosedByAStaticDestructorAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, which has opened no file yet
  EXPECT_EXIT(
      {
        struct Holder {
          PVOID file = nullptr;
          ~Holder() {
            if (file) ObDereferenceObject(file);
          }
        };
        static Holder holder;
        static jov::testing::TempDir dir;
        jov::SetDriveRoot(u'C', dir.path());
        HANDLE h = nullptr;
        if (Create(u"C:\\held", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h) != STATUS_SUCCESS ||
            ObReferenceObjectByHandle(h, 0, IoFileObjectType, KernelMode, &holder.file, nullptr) != STATUS_SUCCESS) {
          std::exit(2);
        }
        ZwClose(h);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
