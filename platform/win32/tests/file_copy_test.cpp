// Copy, the narrow-name forms, temporary folder and names, the process heap and the file-time
// conversions, on local files (drive C: is a temporary folder).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/dos_path.h"
#include "win32/file.h"
#include "win32/memory.h"
#include "win32_test_support.h"

namespace {

namespace fs = std::filesystem;
using jov::win32::testing::Handle;

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', dir_.path());
    fs::create_directories(dir_.path() / "data");
  }
  void TearDown() override { jov::SetDriveRoot(u'C', {}); }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  jov::testing::TempDir dir_;
};

TEST_F(FileCopyTest, CopyKeepsDataAndTimeAndHonoursTheSourcesSharing) {
  std::string data((1 << 20) + 4321, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::ofstream(dir_.path() / "data" / "big.bin", std::ios::binary) << data;
  const auto written = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(50);
  fs::last_write_time(dir_.path() / "data" / "big.bin", written);

  ASSERT_TRUE(CopyFileA("C:\\data\\big.bin", "C:\\data\\copy.bin", TRUE));
  EXPECT_EQ(Read(dir_.path() / "data" / "copy.bin"), data);
  EXPECT_EQ(fs::last_write_time(dir_.path() / "data" / "copy.bin"), written);

  // An existing new name: refused when asked, replaced otherwise.
  std::ofstream(dir_.path() / "data" / "small.txt") << "small";
  EXPECT_FALSE(CopyFileW(u"C:\\data\\small.txt", u"C:\\data\\copy.bin", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(CopyFileW(u"C:\\data\\small.txt", u"C:\\data\\copy.bin", FALSE));
  EXPECT_EQ(Read(dir_.path() / "data" / "copy.bin"), "small");

  // A source held without read sharing cannot be copied; a missing one neither.
  {
    Handle held(CreateFileW(u"C:\\data\\small.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyFileW(u"C:\\data\\small.txt", u"C:\\data\\held.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "held.txt"));
  EXPECT_FALSE(CopyFileA("C:\\data\\missing.txt", "C:\\data\\m.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(DeleteFileA("C:\\data\\copy.bin"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "copy.bin"));
}

TEST_F(FileCopyTest, TemporaryFolderAndUniqueNames) {
  fs::create_directories(dir_.path() / "tmp one");
  const char* saved = getenv("TMP");
  const std::string keep = saved ? saved : "";
  setenv("TMP", (dir_.path() / "tmp one").c_str(), 1);
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  EXPECT_STREQ(folder, "C:\\tmp one\\");
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(GetTempPathA(5, folder), 12u);  // too small: the size needed
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, wide), 11u);
  EXPECT_EQ(std::u16string(wide), u"C:\\tmp one\\");
  setenv("TMP", "D:\\Temp", 1);
  EXPECT_EQ(GetTempPathW(MAX_PATH, wide), 8u);
  EXPECT_EQ(std::u16string(wide), u"D:\\Temp\\");
  if (saved) setenv("TMP", keep.c_str(), 1); else unsetenv("TMP");

  // Two names in a row are different files, created empty, with the prefix's three characters.
  char first[MAX_PATH], second[MAX_PATH];
  const UINT a = GetTempFileNameA("C:\\tmp one", "xxyz", 0, first);
  const UINT b = GetTempFileNameA("C:\\tmp one\\", "xxyz", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(first).rfind("C:\\tmp one\\xxy", 0), 0u);
  EXPECT_EQ(fs::directory_iterator(dir_.path() / "tmp one") == fs::directory_iterator(), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "tmp one"), fs::directory_iterator()), 2);
  // A given number only forms the name.
  EXPECT_EQ(GetTempFileNameA("C:\\tmp one", "xx", 0xAB, first), 0xABu);
  EXPECT_STREQ(first, "C:\\tmp one\\xxAB.tmp");
  EXPECT_EQ(GetTempFileNameA("C:\\no such folder", "xx", 0, first), 0u);
}

TEST(ProcessHeap, BlocksAndZeroFill) {
  auto* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
  EXPECT_EQ(HeapAlloc(nullptr, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileTimes, LocalTimeAndDosDateTime) {
  jov::SetTimeZoneForTests("JST-9");
  int64_t utc = 0;
  ASSERT_TRUE(jov::SystemTimeToTime(SYSTEMTIME{2024, 5, 5, 31, 20, 30, 41, 0}, &utc));
  const FILETIME fileTime = jov::ToFileTime(utc);
  FILETIME local{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&fileTime, &local));
  WORD date = 0, time = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
  // 1 June 2024 05:30:40 (seconds in steps of two).
  EXPECT_EQ(date, (2024 - 1980) << 9 | 6 << 5 | 1);
  EXPECT_EQ(time, 5 << 11 | 30 << 5 | 20);
  jov::SetTimeZoneForTests(nullptr);
  const FILETIME early = jov::ToFileTime(0);
  EXPECT_FALSE(FileTimeToDosDateTime(&early, &date, &time));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
