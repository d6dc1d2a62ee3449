// The volume check's EFE cache file: its folder from the driver's setting, names that stay inside it,
// and the file as the driver's merge reads it (header, record count and size, CRC-32 of the records).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "EfeCacheFile.h"
#include "Util.h"
#include "YQEUtilityLib.h"
#include "base/dos_path.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

template <typename F>
uint32_t Thrown(F&& step) {
  try {
    step();
  } catch (const YQEUtilityLibException& e) {
    return e.result;
  }
  return 0;
}

uint32_t Le32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class EfeCacheFile : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'L', folder_.path()); }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  static void SetFolder(const std::u16string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"EFECacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(2 * folder.size() + 2));
    RegCloseKey(key);
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir folder_;
};

// Without the setting: the folder beside an installed program; a program of a machine (this test's,
// a Linux path) gets the folder of the machine root that the driver's own default names, so that the
// driver finds the files the check writes.
TEST_F(EfeCacheFile, TheFolderComesFromTheDriversSettingElseBesideTheProgram) {
  EXPECT_EQ(efeCacheFolderOfProgram(u"D:\\Apps\\Velarion\\JOVUtility.exe"), u"D:\\Apps\\Velarion\\jovudfsr\\EFECacheFile");
  // Drive C: as on a machine: the Linux root, with the machine's own Windows folders.
  struct DefaultDriveC {
    DefaultDriveC() {
      if (const char* set = std::getenv("JOV_DRIVE_C")) saved = set;
      unsetenv("JOV_DRIVE_C");
    }
    ~DefaultDriveC() {
      if (saved) setenv("JOV_DRIVE_C", saved->c_str(), 1);
    }
    std::optional<std::string> saved;
  } defaultDriveC;
  const std::u16string fallback = getEfeCachePath();
  fs::path host, drivers;
  ASSERT_EQ(jov::DosPathToHost(fallback, &host), jov::DosPathResult::Ok) << std::string(fallback.begin(), fallback.end());
  ASSERT_EQ(jov::DosPathToHost(u"\\DosDevices\\C:\\Program Files (x86)\\Zarv\\Velarion Software\\jovudfsr\\EFECacheFile",
                               &drivers),
            jov::DosPathResult::Ok);
  EXPECT_EQ(host, drivers);
  EXPECT_EQ(host, machine_.root() / "Program Files (x86)" / "Zarv" / "Velarion Software" / "jovudfsr" / "EFECacheFile");
  SetFolder(u"L:\\cache");
  EXPECT_EQ(getEfeCachePath(), u"L:\\cache");
}

TEST_F(EfeCacheFile, OnlyASerialThatStaysOneNameInTheFolderNamesAFile) {
  EXPECT_EQ(efeCacheFileName("SN-ab12", 0x0400abcd), u"SN-ab12_#0400abcd");
  EXPECT_EQ(efeCacheFileName("ZV 0042", 7), u"ZV 0042_#00000007");
  for (const char* serial : {"", ".", "..", "a..b", "..\\x", "a\\b", "a/b", "C:x", "a\x01", "a\x7f"}) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(Thrown([&] { efeCacheFileName(serial, 1); }), UTIL_RESULT_EFE_CACHE_FILE);
  }
}

TEST_F(EfeCacheFile, TheRecordsFollowAHeaderTheMergeAccepts) {
  const Bytes first(100, 0x11), second(36, 0x22);
  const std::u16string folder = jov::HostToDosPath(folder_.path());
  const std::u16string path = makeEfeCacheFile(folder, "SN-ab12", 0x04001234, true, {first, second});
  EXPECT_EQ(path, folder + u"\\SN-ab12_#04001234");
  std::ifstream in(folder_.path() / "SN-ab12_#04001234", std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(file.size(), 24u + 136u);
  EXPECT_EQ(Le32(file, 0), 1u);
  EXPECT_EQ(Le32(file, 4), 2u) << "records";
  EXPECT_EQ(Le32(file, 8), file.size());
  EXPECT_EQ(Le32(file, 12), 1u) << "final";
  EXPECT_EQ(Le32(file, 16), 0x04001234u);
  EXPECT_EQ(Le32(file, 20), crc32(0L, file.data() + 24, static_cast<uInt>(file.size() - 24)));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin() + 24));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), file.begin() + 124));

  // A folder that cannot take the file, and a serial that would leave it: nothing is written.
  utillib_test::LogTail log;
  EXPECT_EQ(Thrown([&] { makeEfeCacheFile(folder + u"\\missing", "SN", 1, false, {first}); }), UTIL_RESULT_EFE_CACHE_FILE);
  EXPECT_TRUE(log.contains("open error"));
  EXPECT_EQ(Thrown([&] { makeEfeCacheFile(folder, "..\\..\\x", 1, false, {first}); }), UTIL_RESULT_EFE_CACHE_FILE);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace YqeUtilityLib
