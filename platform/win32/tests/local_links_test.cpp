// The file calls the Divar adds on local files (drive C: is a temporary folder): symbolic links as
// reparse points, file times, moves and short paths, as Windows documents them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/dos_path.h"
#include "win32/file.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Handle;

class LocalLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', dir_.path());
    std::filesystem::create_directories(dir_.path() / "data" / "folder");
    std::ofstream(dir_.path() / "data" / "file.txt") << "contents";
  }
  void TearDown() override { jov::SetDriveRoot(u'C', {}); }

  // The reparse data of a path opened as itself; empty when the call fails (error kept).
  static std::vector<uint8_t> ReparseData(const char16_t* path) {
    Handle link(CreateFileW(path, FILE_READ_EA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (link.h == INVALID_HANDLE_VALUE) return {};
    std::vector<uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &returned, nullptr)) {
      return {};
    }
    data.resize(returned);
    return data;
  }
  static std::u16string Name(const std::vector<uint8_t>& data, size_t offsetAt, size_t lengthAt) {
    const auto* record = reinterpret_cast<const REPARSE_DATA_BUFFER*>(data.data());
    const auto& link = record->SymbolicLinkReparseBuffer;
    const USHORT offset = *reinterpret_cast<const USHORT*>(data.data() + offsetAt);
    const USHORT length = *reinterpret_cast<const USHORT*>(data.data() + lengthAt);
    return std::u16string(link.PathBuffer + offset / 2, length / 2);
  }

  jov::testing::TempDir dir_;
};

TEST_F(LocalLinksTest, SymbolicLinksAreReparsePoints) {
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\data\\to-folder", u"C:\\data\\folder", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\data\\to-file", u"file.txt", 0));
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\data\\dangling", u"..\\missing", 0));
  EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / "data" / "to-file"), "file.txt");
  EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / "data" / "to-folder"), dir_.path() / "data" / "folder");
  EXPECT_FALSE(CreateSymbolicLinkW(u"C:\\data\\to-file", u"file.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // The link's own attributes, also for a link whose target is missing.
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\to-folder"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\to-file"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\dangling") & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
  WIN32_FIND_DATAW found{};
  Handle find(FindFirstFileW(u"C:\\data\\to-*", &found));
  ASSERT_NE(find.h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);

  // The targets: absolute ones in the object form with a print name, relative ones as written.
  auto data = ReparseData(u"C:\\data\\to-folder");
  ASSERT_GE(data.size(), 20u);
  const auto* record = reinterpret_cast<const REPARSE_DATA_BUFFER*>(data.data());
  EXPECT_EQ(record->ReparseTag, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(record->ReparseDataLength + 8u, data.size());
  EXPECT_EQ(record->SymbolicLinkReparseBuffer.Flags, 0u);
  EXPECT_EQ(Name(data, 8, 10), u"\\??\\C:\\data\\folder");
  EXPECT_EQ(Name(data, 12, 14), u"C:\\data\\folder");
  data = ReparseData(u"C:\\data\\dangling");
  ASSERT_GE(data.size(), 20u);
  EXPECT_EQ(reinterpret_cast<const REPARSE_DATA_BUFFER*>(data.data())->SymbolicLinkReparseBuffer.Flags,
            SYMLINK_FLAG_RELATIVE);
  EXPECT_EQ(Name(data, 8, 10), u"..\\missing");
  EXPECT_TRUE(ReparseData(u"C:\\data\\file.txt").empty());
  EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);

  // A link is deleted itself, its target stays.
  EXPECT_TRUE(DeleteFileW(u"C:\\data\\to-file"));
  EXPECT_TRUE(DeleteFileW(u"C:\\data\\dangling"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\data\\to-folder"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "folder"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() / "data" / "to-folder"));
}

TEST_F(LocalLinksTest, FileTimesMovesAndShortPaths) {
  Handle file(CreateFileW(u"C:\\data\\file.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
  const FILETIME written = jov::ToFileTime(jov::FromFileTime(FILETIME{0, 0x01D80000}) + 1234567);
  FILETIME creation{}, access{}, write{};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  ASSERT_TRUE(GetFileTime(file, &creation, &access, &write));
  EXPECT_EQ(jov::FromFileTime(write), jov::FromFileTime(written));
  // All ones keeps the time through later writes of the handle.
  const FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &keep));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "more", 4, &done, nullptr));
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &write));
  EXPECT_EQ(jov::FromFileTime(write), jov::FromFileTime(written));

  std::ofstream(dir_.path() / "data" / "other.txt") << "other";
  EXPECT_FALSE(MoveFileW(u"C:\\data\\other.txt", u"C:\\data\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileW(u"C:\\data\\other.txt", u"C:\\data\\moved.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "moved.txt"));

  WCHAR shortPath[MAX_PATH] = {};
  EXPECT_EQ(GetShortPathNameW(u"C:\\data\\moved.txt", shortPath, MAX_PATH), 17u);
  EXPECT_EQ(std::u16string(shortPath), u"C:\\data\\moved.txt");
  EXPECT_EQ(GetShortPathNameW(u"C:\\data\\moved.txt", shortPath, 5), 18u) << "the size needed";
  EXPECT_EQ(GetShortPathNameW(u"C:\\data\\none.txt", shortPath, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_FALSE(SetVolumeLabelW(u"C:", u"label"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(SetVolumeLabelW(u"C:\\", u"label"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
