// The file cache folder dialog over the utility library's change: a folder stored, the free-space question declined, a folder that is no local disk, Yes kept disabled by a
// cartridge, and no close while the change runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "CachePath.h"
#include "YQECacheDlg.h"
#include "YQEMessageBoxImpl.h"
#include "base/dos_path.h"
#include "dialog_driver.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"
#include "win32/host_devices.h"

namespace {

namespace fs = std::filesystem;
using utility_test::DialogDriver;
constexpr uint64_t kGiB = 1ull << 30;

bool isCacheWindow(HWND d) { return GetDlgItem(d, YQECacheDlg::kReference) != nullptr; }
// The cache dialog ready for the user: its controls are back once a change's end was shown.
bool isCacheDialog(HWND d) { return isCacheWindow(d) && utility_test::Enabled(d, YQECacheDlg::kNo); }
bool isMessageBox(HWND d) { return GetDlgItem(d, YQEMessageBoxImpl::kMessage) != nullptr; }

class CacheDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)utility_test::kOffscreen;
    jov::SetDriveRoot(u'T', drive_.path());
    jov::win32::SetSysfsRoot(sysfs_.path());
    YqeUtilityLib::setFreeSpaceQuery([this](const std::u16string&, uint64_t& bytes) {
      bytes = freeBytes_;
      return true;
    });
    fs::create_directories(drive_.path() / "new");
  }
  void TearDown() override {
    YqeUtilityLib::setFreeSpaceQuery({});
    jov::win32::SetSysfsRoot({});
    jov::SetDriveRoot(u'T', {});
  }
  static std::u16string stored() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return u"<none>";
    }
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value, type = 0;
    RegQueryValueExW(key, u"LocalCacheFilePath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return value;
  }
  void typeFolder(HWND d, const std::u16string& folder) { SetWindowTextW(GetDlgItem(d, YQECacheDlg::kFolder), folder.c_str()); }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir drive_, sysfs_;
  uint64_t freeBytes_ = 1024 * kGiB;
};

TEST_F(CacheDialog, TheFolderIsStored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string old = u"T:\\old\\$$$_FIRST_FILE_CACHE_$$$";
  RegSetValueExW(key, u"LocalCacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                 DWORD((old.size() + 1) * 2));
  RegCloseKey(key);
  DialogDriver driver;
  driver.when("the cache dialog", isCacheDialog, [&](HWND d) {
    typeFolder(d, u"T:\\new");
    utility_test::Click(d, YQECacheDlg::kYes);
  });
  YQECacheDlg dialog;
  dialog.m_cartridgeInjected = [] { return false; };
  EXPECT_EQ(dialog.DoModal(), IDYES);
  EXPECT_EQ(stored(), u"T:\\new\\$$$_FIRST_FILE_CACHE_$$$");
}

// The change asks about a small volume through the dialog's window; with no window it ends declined
// rather than waiting for an answer that never comes.
TEST_F(CacheDialog, AQuestionWithoutAWindowIsDeclined) {
  freeBytes_ = 100 * kGiB;
  YQECacheDlg dialog;
  EXPECT_EQ(YqeUtilityLib::YQEUtility::doChangeCachePath(u"T:\\new", &dialog), 0x0E000006u);
  EXPECT_EQ(stored(), u"<none>");
}

TEST_F(CacheDialog, RefusedFoldersAndADeclinedQuestionKeepItOpen) {
  freeBytes_ = 100 * kGiB;
  DialogDriver driver;
  std::vector<std::u16string> messages;
  bool enabledAfter = false;
  // (each change runs on a thread of its own: a loaded machine may take its time)
  auto answer = [&](int button) {
    driver.when("a message", isMessageBox, [&messages, button](HWND d) {
      messages.push_back(utility_test::Text(d, YQEMessageBoxImpl::kMessage));
      utility_test::Click(d, button);
    }, std::chrono::seconds(60));
  };
  driver.when("the cache dialog", isCacheDialog, [&](HWND d) {
    typeFolder(d, u"cache");  // a relative folder
    utility_test::Click(d, YQECacheDlg::kYes);
  });
  answer(YQEMessageBoxImpl::kOkButton);
  driver.when("the cache dialog, empty folder", isCacheDialog, [&](HWND d) {
    typeFolder(d, u"");
    utility_test::Click(d, YQECacheDlg::kYes);
  });
  answer(YQEMessageBoxImpl::kOkButton);
  driver.when("the cache dialog, small volume", isCacheDialog, [&](HWND d) {
    typeFolder(d, u"T:\\new");
    utility_test::Click(d, YQECacheDlg::kYes);
  });
  answer(YQEMessageBoxImpl::kNoButton);  // the free-space question declined
  driver.when("the cache dialog, still open", isCacheDialog, [&](HWND d) {
    enabledAfter = utility_test::Enabled(d, YQECacheDlg::kYes) && utility_test::Enabled(d, YQECacheDlg::kReference);
    utility_test::Click(d, YQECacheDlg::kNo);
  });
  YQECacheDlg dialog;
  dialog.m_cartridgeInjected = [] { return false; };
  EXPECT_EQ(dialog.DoModal(), IDNO);
  ASSERT_EQ(messages.size(), 3u);
  const std::u16string notLocal =
      u"Unable to change file cache destination.\nCheck that your selected folder is on the Local Disk.";
  EXPECT_EQ(messages[0], notLocal);
  EXPECT_EQ(messages[1], notLocal);
  EXPECT_NE(messages[2].find(u"Free Space: 100.0GB"), std::u16string::npos) << jov::Utf16ToUtf8(messages[2]);
  EXPECT_TRUE(enabledAfter);
  EXPECT_EQ(stored(), u"<none>");
}

TEST_F(CacheDialog, ACartridgeDisablesYesAndARunningChangeCannotBeClosed) {
  {
    DialogDriver driver;
    bool yesEnabled = true;
    driver.when("the cache dialog", isCacheDialog, [&](HWND d) {
      yesEnabled = utility_test::Enabled(d, YQECacheDlg::kYes);
      utility_test::Click(d, YQECacheDlg::kNo);
    });
    YQECacheDlg dialog;
    dialog.m_cartridgeInjected = [] { return true; };
    EXPECT_EQ(dialog.DoModal(), IDNO);
    EXPECT_FALSE(yesEnabled);
  }
  DialogDriver driver;
  YQECacheDlg dialog;
  ChangeCacheListener* running = nullptr;
  dialog.m_cartridgeInjected = [] { return false; };
  dialog.m_startChange = [&](ChangeCacheListener* listener, const std::u16string&,
                             YqeUtilityLib::YQEUtility::ChangeCacheCallback*) {
    running = listener;
    return true;
  };
  bool stillOpen = false;
  driver.when("the cache dialog", isCacheDialog, [&](HWND d) {
    typeFolder(d, u"T:\\new");
    utility_test::Click(d, YQECacheDlg::kYes);
  });
  driver.when("the cache dialog while changing", [&](HWND d) { return isCacheWindow(d) && running; }, [&](HWND d) {
    utility_test::CloseFromTitleBar(d);
    PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0);
    utility_test::Click(d, YQECacheDlg::kNo);
  });
  driver.when("the cache dialog after the close", isCacheWindow, [&](HWND d) {
    stillOpen = IsWindowVisible(d) != FALSE;
    running->notifyEndChangeCache(0);
  });
  EXPECT_EQ(dialog.DoModal(), IDYES);
  EXPECT_TRUE(stillOpen);
}

}  // namespace
