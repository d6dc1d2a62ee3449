// The Win32 file calls on local files (drive C: is a temporary folder): the same requests the host
// serves, run by the process itself.
#include <gtest/gtest.h>

#include <fstream>

#include "base/dos_path.h"
#include "base/text.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"
#include "win32/synch.h"

namespace {

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'C', dir_.path()); }
  void TearDown() override { jov::SetDriveRoot(u'C', {}); }

  static HANDLE Open(const char16_t* path, DWORD access, DWORD disposition, DWORD flags = 0, DWORD share = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
  std::string Contents(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  jov::testing::TempDir dir_;
};

TEST_F(LocalFileTest, DispositionsAndTheirResults) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},       {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},    {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
      {9, true, false, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / "f.txt");
    if (c.exists) std::ofstream(dir_.path() / "f.txt") << "old";
    HANDLE h = Open(u"C:\\f.txt", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_EQ(Open(u"C:\\no\\such\\f.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(LocalFileTest, ReadWritePointerSizeAndEnd) {
  HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  LARGE_INTEGER size{}, position{}, distance{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);
  distance.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "6789");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);
  distance.QuadPart = -20;
  EXPECT_FALSE(SetFilePointerEx(h, distance, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  distance.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 3u);
  EXPECT_EQ(high, 0u);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 3u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  FILE_STANDARD_INFO standard{};
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard));
  EXPECT_EQ(standard.EndOfFile.QuadPart, 3);
  EXPECT_FALSE(GetFileInformationByHandleEx(h, FileStandardInfo, &standard, 4));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  CloseHandle(h);
  EXPECT_EQ(Contents("data.bin"), "012");
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// An overlapped handle's read is pending when the call returns and completes on its OVERLAPPED.
TEST_F(LocalFileTest, OverlappedHandlesTakeTheirOffsetAndCompleteLater) {
  std::ofstream(dir_.path() / "o.bin") << "abcdefgh";
  HANDLE h = Open(u"C:\\o.bin", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.Offset = 5;
  overlapped.hEvent = event;
  char buffer[8] = {};
  EXPECT_FALSE(ReadFile(h, buffer, 8, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  DWORD done = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &overlapped, &done, TRUE));
  EXPECT_EQ(std::string(buffer, done), "fgh");
  EXPECT_FALSE(ReadFile(h, buffer, 8, &done, nullptr));  // an overlapped handle needs its OVERLAPPED
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A write at its offset, waited for by GetOverlappedResult alone.
  OVERLAPPED write{};
  write.Offset = 2;
  EXPECT_FALSE(WriteFile(h, "XY", 2, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(h, &write, &done, TRUE));
  EXPECT_EQ(done, 2u);

  overlapped.Offset = 100;
  EXPECT_FALSE(ReadFile(h, buffer, 8, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(h, &overlapped, &done, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  CloseHandle(event);
  CloseHandle(h);
  EXPECT_EQ(Contents("o.bin"), "abXYefgh");
}

TEST_F(LocalFileTest, FoldersListingsAttributesRenamesAndDeletes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (const char* name : {"a.txt", "b.txt", "c.log"}) std::ofstream(dir_.path() / "dir" / name) << name;
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\dir\\*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    names.push_back(jov::Utf16ToUtf8(data.cFileName));
  } while (FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(FindFirstFileW(u"C:\\dir\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\dir\\a.txt", GetFileExInfoStandard, &attributes));
  EXPECT_EQ(attributes.nFileSizeLow, 5u);
  EXPECT_TRUE(GetFileAttributesW(u"C:\\dir") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(SetFileAttributesW(u"C:\\dir\\a.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(SetFileAttributesW(u"C:\\dir\\none", FILE_ATTRIBUTE_NORMAL));

  EXPECT_FALSE(MoveFileExW(u"C:\\dir\\a.txt", u"C:\\dir\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(u"C:\\dir\\a.txt", u"C:\\dir\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Contents("dir/b.txt"), "a.txt");
  ASSERT_TRUE(MoveFileExW(u"C:/dir/./b.txt", u"C:\\dir\\..\\moved.txt", 0));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "moved.txt"));
  EXPECT_FALSE(MoveFileExW(u"C:\\moved.txt", u"E:\\moved.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);

  EXPECT_FALSE(RemoveDirectoryW(u"C:\\dir"));  // not empty
  EXPECT_FALSE(DeleteFileW(u"C:\\dir"));       // a folder
  ASSERT_TRUE(DeleteFileW(u"C:\\moved.txt"));
  ASSERT_TRUE(DeleteFileW(u"C:\\dir\\c.log"));
  EXPECT_FALSE(DeleteFileW(u"C:\\dir\\c.log"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\dir"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "dir"));
}

TEST_F(LocalFileTest, ShareModes) {
  HANDLE first = Open(u"C:\\s.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0, FILE_SHARE_READ);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"C:\\s.bin", GENERIC_WRITE, OPEN_EXISTING, 0, FILE_SHARE_READ | FILE_SHARE_WRITE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE reader = Open(u"C:\\s.bin", GENERIC_READ, OPEN_EXISTING, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  CloseHandle(first);
}

TEST_F(LocalFileTest, VolumeQueries) {
  WCHAR label[64], fileSystem[16];
  DWORD serial = 0, component = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, 64, &serial, &component, &flags, fileSystem, 16))
      << GetLastError();
  EXPECT_EQ(std::u16string(fileSystem), u"NTFS");
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 2));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free)) << GetLastError();
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // The same sizes in clusters.
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
  const uint64_t cluster = uint64_t(sectorsPerCluster) * bytesPerSector;
  ASSERT_GT(cluster, 0u);
  EXPECT_EQ(std::min<uint64_t>(total.QuadPart / cluster, 0xFFFFFFFFu), totalClusters);
  EXPECT_LE(freeClusters, totalClusters);
}

TEST_F(LocalFileTest, PathsThatNameNothing) {
  for (const char16_t* path : {u"", u"\\\\server\\share\\x", u"C:relative"}) {
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE) << jov::Utf16ToUtf8(path);
  }
  // No kernel host runs on this machine: its letters are not there.
  EXPECT_EQ(Open(u"E:\\x", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_TRUE(GetLogicalDrives() & (1u << 2));
}

}  // namespace
