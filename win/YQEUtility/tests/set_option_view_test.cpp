// The setting page over the registry store: what it shows after a failed read, the change detection,
// Apply and Restore with their messages and log lines, and the values they leave in the registry.
#include <gtest/gtest.h>

#include "YQEMessageBoxImpl.h"
#include "YQESetOptionView.h"
#include "dialog_driver.h"
#include "registry/winreg.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace {

using utility_test::DialogDriver;

class SettingPage : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)utility_test::kOffscreen;
    ASSERT_TRUE(host_.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr));
    ASSERT_TRUE(page_.Create(YQESetOptionView::IDD, &host_));
  }
  void TearDown() override {
    page_.DestroyWindow();
    host_.DestroyWindow();
  }
  static DWORD value(const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
      return 0xDEAD;
    }
    DWORD data = 0xDEAD, size = sizeof data, type = 0;
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    return data;
  }
  CKxUICheckBox& box(UINT id) {
    return *dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(page_.GetDlgItem(id)->GetSafeHwnd()));
  }
  CKxUIComboBox& combo() {
    return *dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(page_.GetDlgItem(YQESetOptionView::kVolType)->GetSafeHwnd()));
  }
  // A click on a box as the user makes it: the box changes, the page hears of it.
  void click(UINT id) {
    box(id).SetCheck(!box(id).GetCheck());
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(page_.GetDlgItem(id)->GetSafeHwnd()));
  }
  void choose(int entry) {
    combo().SetCurSel(entry);
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(YQESetOptionView::kVolType, CBN_SELCHANGE), 0);
  }
  bool applyEnabled() { return page_.GetDlgItem(YQESetOptionView::kApply)->IsWindowEnabled() != FALSE; }
  // Presses a page button and answers the boxes it shows, recording their texts.
  std::vector<std::u16string> press(UINT id, std::vector<int> answers) {
    std::vector<std::u16string> seen;
    DialogDriver driver;
    for (int answer : answers) {
      driver.when(
          "a message box", [](HWND d) { return GetDlgItem(d, YQEMessageBoxImpl::kMessage) != nullptr; },
          [&seen, answer](HWND d) {
            seen.push_back(utility_test::Text(d, YQEMessageBoxImpl::kMessage));
            utility_test::Click(d, answer);
          });
    }
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(page_.GetDlgItem(id)->GetSafeHwnd()));
    utility_test::PumpUntil([&] { return driver.done(); }, std::chrono::milliseconds(5000));
    return seen;
  }

  jov::testing::TempMachine machine_;
  CWnd host_;
  YQESetOptionView page_;
};

TEST_F(SettingPage, AFailedReadShowsTheDefaultsAndChangesAreDetected) {
  utillib_test::LogTail log;
  page_.updateView();  // no settings key yet
  EXPECT_TRUE(log.contains("YQEUtility::getUserSetting Error result = 0x0A000002")) << log.text();
  EXPECT_FALSE(box(YQESetOptionView::kRecInhibit).GetCheck());
  EXPECT_TRUE(box(YQESetOptionView::kVerify).GetCheck());
  EXPECT_TRUE(box(YQESetOptionView::kSynchronize).GetCheck());
  EXPECT_EQ(combo().GetCurSel(), 0);
  CString entry;
  combo().GetLBText(1, entry);
  EXPECT_EQ(entry.str(), u"PARITY OFF (Max: 240000 files)");
  EXPECT_FALSE(applyEnabled());

  // Each change enables Apply; undoing it disables it again.
  for (UINT id : {YQESetOptionView::kRecInhibit, YQESetOptionView::kVerify, YQESetOptionView::kSynchronize}) {
    click(id);
    EXPECT_TRUE(applyEnabled()) << id;
    click(id);
    EXPECT_FALSE(applyEnabled()) << id;
  }
  choose(1);
  EXPECT_TRUE(applyEnabled());
  click(YQESetOptionView::kVerify);
  choose(0);
  EXPECT_TRUE(applyEnabled());
  click(YQESetOptionView::kVerify);
  EXPECT_FALSE(applyEnabled());
}

TEST_F(SettingPage, ApplyAndRestoreWriteTheRegistry) {
  page_.updateView();
  click(YQESetOptionView::kRecInhibit);
  click(YQESetOptionView::kSynchronize);
  choose(1);
  utillib_test::LogTail log;
  const auto seen = press(YQESetOptionView::kApply, {YQEMessageBoxImpl::kOkButton});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], u"Operational mode setting has been changed.\nReinject the cartridge to activate the mode newly set.");
  EXPECT_EQ(value(u"RecInhibit"), 1u);
  EXPECT_EQ(value(u"VerifyOnWrite"), 1u);
  EXPECT_EQ(value(u"DefaultVolType"), 1u);
  EXPECT_EQ(value(u"DfltFsFlshPlcy"), 0u);
  EXPECT_FALSE(applyEnabled());
  EXPECT_TRUE(log.contains("Operational mode setting has been changed.  Utility: ")) << log.text();
  EXPECT_TRUE(log.contains("Default Volume Type: PARITY OFF (Max: 240000 files) Inhibit recording on the drive: ON "
                           "Write-verify: ON Synchronize management data to the media: OFF"));
  // What the page shows next time comes from the registry.
  page_.updateView();
  EXPECT_TRUE(box(YQESetOptionView::kRecInhibit).GetCheck());
  EXPECT_FALSE(box(YQESetOptionView::kSynchronize).GetCheck());
  EXPECT_EQ(combo().GetCurSel(), 1);

  // Restore: No changes nothing; Yes writes the defaults and shows them.
  EXPECT_EQ(press(YQESetOptionView::kRestore, {YQEMessageBoxImpl::kNoButton}).size(), 1u);
  EXPECT_EQ(value(u"RecInhibit"), 1u);
  const auto restored = press(YQESetOptionView::kRestore, {YQEMessageBoxImpl::kOkButton, YQEMessageBoxImpl::kOkButton});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0], u"Do you want to restore the factory defaults of operational mode settings?");
  EXPECT_EQ(value(u"RecInhibit"), 0u);
  EXPECT_EQ(value(u"VerifyOnWrite"), 1u);
  EXPECT_EQ(value(u"DefaultVolType"), 0u);
  EXPECT_EQ(value(u"DfltFsFlshPlcy"), 1u);
  EXPECT_FALSE(box(YQESetOptionView::kRecInhibit).GetCheck());
  EXPECT_TRUE(box(YQESetOptionView::kSynchronize).GetCheck());
  EXPECT_EQ(combo().GetCurSel(), 0);
}

}  // namespace
