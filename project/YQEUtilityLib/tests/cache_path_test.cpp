// The move of the local cache folder on local folders: drive T: is a temporary folder, the machine's
// registry holds the jovsvc key, the device tree is a fixture (no disk, no USB unless a test adds
// them) and the volume's free space is the test's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CachePath.h"
#include "YQEUtilityLib.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/host_devices.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using utillib_test::LogTail;

constexpr char16_t kKey[] = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc";
constexpr uint64_t kGiB = 1ull << 30;

struct Answer : YQEUtility::ChangeCacheCallback {
  bool answer = true;
  std::optional<std::u16string> asked;
  bool notifySapce(const std::u16string& freeSpace) override {
    asked = freeSpace;
    return answer;
  }
};

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

class CachePath : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'T', drive_.path());
    // The program's folder is on a drive of its own (the test program's C: is a temporary folder).
    jov::SetDriveRoot(u'P', programFolder());
    jov::win32::SetSysfsRoot(sysfs_.path());
    setFreeSpaceQuery([this](const std::u16string&, uint64_t& bytes) {
      bytes = freeBytes_;
      return true;
    });
  }
  void TearDown() override {
    setFreeSpaceQuery({});
    jov::win32::SetSysfsRoot({});
    jov::SetDriveRoot(u'T', {});
    jov::SetDriveRoot(u'P', {});
  }

  static fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

  static void createKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void storeCachePath(const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"LocalCacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::u16string current() {
    std::u16string path;
    EXPECT_EQ(YQEUtility::getCurrentCachePath(path), 0u);
    return path;
  }
  fs::path host(const std::string& below) const { return drive_.path() / below; }
  // The drive's disk in the device tree, with its removable flag and model.
  void addDisk(bool removable, const std::string& model) const {
    struct stat st {};
    ASSERT_EQ(stat(drive_.path().c_str(), &st), 0);
    const fs::path node = sysfs_.path() / "dev" / "block" /
                          (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    writeText(node / "removable", removable ? "1" : "0");
    writeText(node / "device" / "model", model + "   ");
  }
  // One USB device with `product` on port 1 of bus 1.
  void addUsbDevice(const std::string& product) const {
    const fs::path devices = sysfs_.path() / "bus" / "usb" / "devices";
    writeText(devices / "usb1" / "maxchild", "2");
    writeText(devices / "1-1" / "product", product);
    writeText(devices / "1-1" / "version", " 3.00");
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir drive_;
  jov::testing::TempDir sysfs_;
  uint64_t freeBytes_ = 1024 * kGiB;
};

TEST_F(CachePath, MovesToAFreshFolderAndEmptiesTheOldCache) {
  const std::u16string old = u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$";
  storeCachePath(old);
  writeText(host("old/$$$_FIRST_FILE_CACHE_$$$/vol/file"), "cached");
  writeText(host("old/keep"), "beside the cache");
  Answer answer;
  LogTail log;
  // A missing parent chain is created; "." and ".." are resolved first.
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\new\\.\\x\\..\\deep/er", &answer), 0u);
  EXPECT_EQ(current(), u"T:\\new\\deep\\er\\$$$_FIRST_FILE_CACHE_$$$");
  EXPECT_TRUE(fs::is_directory(host("new/deep/er/$$$_FIRST_FILE_CACHE_$$$")));
  EXPECT_TRUE(fs::is_empty(host("new/deep/er/$$$_FIRST_FILE_CACHE_$$$")));
  EXPECT_FALSE(fs::exists(host("old/$$$_FIRST_FILE_CACHE_$$$")));
  EXPECT_TRUE(fs::exists(host("old/keep")));
  EXPECT_FALSE(answer.asked);
  EXPECT_TRUE(log.contains("ID=[]")) << log.text();

  // The same folder again, in another case: nothing changes.
  LogTail again;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"t:\\NEW\\deep\\er", &answer), 0u);
  EXPECT_TRUE(again.contains("same path new")) << again.text();
  EXPECT_TRUE(fs::is_directory(host("new/deep/er/$$$_FIRST_FILE_CACHE_$$$")));
}

TEST_F(CachePath, RefusedFoldersChangeNothing) {
  const std::u16string old = u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$";
  fs::create_directories(host("real"));
  fs::create_directory_symlink(host("real"), host("link"));
  writeText(host("file"), "plain");
  fs::create_directories(host("Menu.LNK"));
  fs::create_directories(host("has/$$$_FIRST_FILE_CACHE_$$$"));
  struct Case {
    const char16_t* folder;
    uint32_t result;
    const char* logged;
  } cases[] = {
      {u"T:\\link\\x", 0x0E000002, "is SymbolicLink"},
      {u"T:\\file\\x", 0x0E000002, "is not directory"},
      {u"T:\\Menu.LNK\\x", 0x0E000002, "is shortcut"},
      {u"\\\\server\\share", 0x0E000002, "not drive"},
      {u"relative\\dir", 0x0E000002, "not drive"},
      {u"Q:\\unmapped", 0x0E000002, "type=1"},
      // Inside the current cache, which is emptied once the registry names the new one.
      {u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$\\sub", 0x0E000002, "inside the current cache"},
      {u"T:\\has", 0x0E000005, "already exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(jov::Utf16ToUtf8(c.folder));
    storeCachePath(old);
    fs::create_directories(host("old/$$$_FIRST_FILE_CACHE_$$$/vol"));
    Answer answer;
    LogTail log;
    EXPECT_EQ(YQEUtility::doChangeCachePath(c.folder, &answer), c.result);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_EQ(current(), old);
    EXPECT_TRUE(fs::exists(host("old/$$$_FIRST_FILE_CACHE_$$$/vol")));
  }
  EXPECT_TRUE(fs::is_empty(host("real")));
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\x", nullptr), 0x0E000101u);
}

TEST_F(CachePath, AskedBelow320GiBAndDeclining) {
  storeCachePath(u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$");
  freeBytes_ = 320 * kGiB - kGiB / 100;  // 319.99 GiB
  Answer no;
  no.answer = false;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\small\\place", &no), 0x0E000006u);
  EXPECT_EQ(no.asked, u"319.9GB");
  EXPECT_FALSE(fs::exists(host("small/place/$$$_FIRST_FILE_CACHE_$$$")));
  EXPECT_TRUE(fs::is_directory(host("small/place")));  // the folders made above it stay
  EXPECT_EQ(current(), u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$");

  freeBytes_ = 320 * kGiB;  // exactly the need: no question
  Answer yes;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\small\\place", &yes), 0u);
  EXPECT_FALSE(yes.asked);
  EXPECT_EQ(current(), u"T:\\small\\place\\$$$_FIRST_FILE_CACHE_$$$");
}

TEST_F(CachePath, MissingKeyGivesTheProgramFolderAndTheChangeFailsAtTheRegistry) {
  std::u16string path;
  ASSERT_EQ(YQEUtility::getCurrentCachePath(path), 0u);
  EXPECT_EQ(path, u"P:\\LocalCache");
  Answer answer;
  LogTail log;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\new", &answer), 0x0E000005u);
  EXPECT_TRUE(log.contains("RegOpenKeyExW error=2")) << log.text();
  EXPECT_TRUE(fs::is_directory(host("new/$$$_FIRST_FILE_CACHE_$$$")));  // stays after the failure
}

TEST_F(CachePath, OnlyTheDefaultCacheLosesItsSubfolders) {
  createKey();  // no value: the default folder beside the program
  const fs::path defaultCache = programFolder() / "LocalCache";
  writeText(defaultCache / "volume" / "file", "cached");
  writeText(defaultCache / "plain", "kept");
  Answer answer;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\first", &answer), 0u);
  EXPECT_FALSE(fs::exists(defaultCache / "volume"));
  EXPECT_TRUE(fs::exists(defaultCache / "plain"));
  fs::remove_all(defaultCache);

  // A value naming a folder that is no cache folder (a user's folder): its subfolders stay.
  writeText(host("documents/letters/one"), "mine");
  storeCachePath(u"T:\\documents");
  LogTail log;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\second", &answer), 0u);
  EXPECT_TRUE(fs::exists(host("documents/letters/one")));
  EXPECT_TRUE(log.contains("is not a cache folder")) << log.text();

  // A link inside the old cache is removed, its target kept.
  writeText(host("outside/data"), "mine");
  fs::create_directory_symlink(host("outside"), host("second/$$$_FIRST_FILE_CACHE_$$$/link"));
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\third", &answer), 0u);
  EXPECT_FALSE(fs::exists(host("second/$$$_FIRST_FILE_CACHE_$$$")));
  EXPECT_TRUE(fs::exists(host("outside/data")));
}

TEST_F(CachePath, RemovableAndUsbDisksAreRefused) {
  storeCachePath(u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$");
  Answer answer;
  addDisk(true, "Stick");
  LogTail removable;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\new", &answer), 0x0E000002u);
  EXPECT_TRUE(removable.contains("type=2")) << removable.text();

  addDisk(false, "Portable SSD");
  addUsbDevice("Portable SSD");
  LogTail usb;
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\new", &answer), 0x0E000002u);
  EXPECT_TRUE(usb.contains("ID=[Portable SSD]")) << usb.text();
  EXPECT_TRUE(usb.contains("Portable SSD:bcdUSB=0x300 depth=1, superSpeedPlus=0")) << usb.text();
  EXPECT_TRUE(usb.contains("T: is USB")) << usb.text();
  EXPECT_FALSE(fs::exists(host("new")));

  addUsbDevice("Another Disk");  // a USB device that is not this disk
  EXPECT_EQ(YQEUtility::doChangeCachePath(u"T:\\new", &answer), 0u);
}

}  // namespace
}  // namespace YqeUtilityLib
