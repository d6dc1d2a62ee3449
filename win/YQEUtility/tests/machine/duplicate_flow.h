// The volume duplication's dialogs on a machine, started by a click of the media pane's Duplicate
// Volume and played by the dialog driver on the offscreen platform, with the Utility's helper instance
// started in the machine's user session.
#pragma once

#include <fstream>
#include <thread>

#include "JOVUserModeDialog.h"
#include "OperationFrame.h"
#include "Util.h"
#include "YQEDupMedia.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaProgressDlg.h"
#include "YQEDupMediaResultDlg.h"
#include "YQEMediaInfoView.h"
#include "base/text.h"
#include "dialog_driver.h"
#include "testsupport/build_paths.h"
#include "utility_machine.h"

namespace utility_test {

constexpr int kDuplicateYes = 1120;

inline DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return Control(d, 1037) != nullptr && Control(d, YQEDupMediaResultDlg::kList) == nullptr &&
           Text8(d, 1118).rfind(text, 0) == 0;
  };
}
inline bool IsSource(HWND d) { return Control(d, YQEDupMediaModeSelDlg::kFolderUnit) != nullptr; }
inline bool IsDestination(HWND d) { return Control(d, YQEDupMediaDestSelDlg::kToVolume) != nullptr; }
inline bool IsPolicy(HWND d) { return Control(d, YQEDupMediaWriteErrPolicyDlg::kRewrite) != nullptr; }
inline DialogDriver::Match ResultWith(std::string text) {
  return [text](HWND d) {
    return Control(d, YQEDupMediaResultDlg::kList) && Text8(d, YQEDupMediaResultDlg::kMessage) == text;
  };
}

// The folder dialog of the user's session, answered with a folder of the test.
inline std::u16string browsedFolder;
inline std::u16string browsedArgument;
inline bool FakeBrowse(CWnd*, const std::u16string& argument, std::u16string& folder, uint32_t& code) {
  browsedArgument = argument;
  folder = browsedFolder;
  code = 0;
  return true;
}

template <class Machine>
class DuplicateFlow : public UtilityMachineOn<Machine> {
 protected:
  void SetUp() override {
    UtilityMachineOn<Machine>::SetUp();
    // The machine's user session, where the helper instance runs.
    std::ofstream(this->machine_.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
  }
  void TearDown() override {
    YQEDupMedia::browseForFolder = &YQEDupMedia::browseInUserSession;
    JOVUserModeDialog::helperProgram().clear();
    pane_.reset();
    UtilityMachineOn<Machine>::TearDown();
  }
  YQEMediaInfoView& Pane() {
    if (!pane_) {
      pane_ = std::make_unique<YQEMediaInfoView>(this->m_manager.get());
      EXPECT_TRUE(pane_->Create(YQEMediaInfoView::IDD, &host_));
      pane_->ShowWindow(SW_SHOW);
    }
    this->m_manager->postDriveUpdate(u'E', 0);
    this->SettleRefresh();
    for (const DriveInfo& info : this->m_manager->getDriveInfoList())
      if (info.driveLetter == u'E') pane_->m_driveInfo = info;
    pane_->updateMediaInfo();
    pane_->updateButtons();
    return *pane_;
  }
  // A click of Duplicate Volume; returns once the driver has played every step (within `limit`).
  void ClickDuplicate(DialogDriver& driver, std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    YQEMediaInfoView& pane = Pane();
    ASSERT_TRUE(Enabled(pane.m_hWnd, YQEMediaInfoView::kDuplicate));
    Click(pane.m_hWnd, YQEMediaInfoView::kDuplicate);
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, limit));
    // The flow is over: the controller is gone and the helper told to end.
    EXPECT_FALSE(pane.m_dupMedia);
    EXPECT_TRUE(!pane.m_fileOperation || pane.m_fileOperation->endRequested());
  }
  // The confirmation, answered "Yes"; the box stays up, disabled, until the helper has connected.
  void Confirm(DialogDriver& driver) {
    driver.when("the confirmation", IsMessage("Are you sure you want to duplicate the volume?"), [](HWND d) {
      EXPECT_EQ(Caption(d), "Duplicate Volume");
      EXPECT_EQ(Text8(d, YQEMessageBoxImpl::kSubMessage), "Check that another program is not using a file on the volume.");
      Click(d, kDuplicateYes);
    });
  }
  // The confirmation, then the whole volume with its cartridge-memory attributes (and the volume label)
  // onto F: (after E: itself, through a backup folder, in the drive list), with the default write-error
  // policy (the run ends at the first file it cannot write) or writing such a file again.
  void VolumeOntoF(DialogDriver& driver, bool rewrite = false) {
    Confirm(driver);
    ChooseVolumeOntoF(driver, rewrite);
  }
  // The steps of VolumeOntoF after the confirmation.
  void ChooseVolumeOntoF(DialogDriver& driver, bool rewrite = false) {
    using namespace std::chrono_literals;
    driver.when("the source", IsSource, [](HWND d) {
      auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaModeSelDlg::kCmAttributes)));
      ASSERT_NE(box, nullptr);
      box->SetCheck(TRUE);
      Click(d, IDOK);
    }, 1min);
    driver.when("the destination", IsDestination, [](HWND d) {
      auto* drives = dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaDestSelDlg::kDrives)));
      ASSERT_NE(drives, nullptr);
      ASSERT_EQ(drives->GetCount(), 2) << "E: itself (through a backup folder) and F:";
      CString entry;
      drives->GetLBText(1, entry);
      const std::string text = jov::Utf16ToUtf8(entry.str());
      EXPECT_EQ(text.substr(text.size() - 4), "] F:") << "the medium serial number and the letter";
      drives->SetCurSel(1);
      Click(d, IDOK);
    });
    driver.when("the policy", IsPolicy, [rewrite](HWND d) {
      if (rewrite) {
        auto* button = dynamic_cast<CButton*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaWriteErrPolicyDlg::kRewrite)));
        ASSERT_NE(button, nullptr);
        button->SetCheck(TRUE);
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(YQEDupMediaWriteErrPolicyDlg::kRewrite, BN_CLICKED), LPARAM(button->m_hWnd));
      }
      Click(d, IDOK);
    });
  }
  // The drive's named lock is free: another thread can take it.
  static bool DriveLockFree(WCHAR letter) {
    bool taken = false;
    std::thread([&] {
      taken = takeDriveLock(letter, u"test");
      if (taken) releaseDriveLock(letter, u"test");
    }).join();
    return taken;
  }

  HostWindow host_;
  std::unique_ptr<YQEMediaInfoView> pane_;
};

}  // namespace utility_test
