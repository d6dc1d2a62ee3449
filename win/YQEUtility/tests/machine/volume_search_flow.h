// The steps of the rollback and volume check flows as the dialog driver plays them on the machine, and
// a media pane of the test's drive manager showing E:.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "YQEMediaInfoView.h"
#include "YQEMessageBoxImpl.h"
#include "YQERollbackDlg.h"
#include "YQESalvageDlg.h"
#include "dialog_driver.h"
#include "utility_machine.h"

namespace utility_test {

inline constexpr int kYes = YQEMessageBoxImpl::kOkButton;

inline bool IsSearch(HWND d) { return Control(d, YQERollbackBDlg::kInterrupt) && Control(d, YQERollbackBDlg::kList); }
inline bool IsChoice(HWND d) { return Control(d, YQERollbackCDlg::kSelectAnother) != nullptr; }
inline bool IsCheck(HWND d) { return Control(d, YQESalvageBDlg::kInterrupt) && Control(d, YQESalvageBDlg::kList); }
inline DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return Control(d, YQEMessageBoxImpl::kMessage) && Text8(d, YQEMessageBoxImpl::kMessage).rfind(text, 0) == 0;
  };
}
inline bool SearchCompleted(HWND d) { return IsSearch(d) && Text8(d, YQERollbackBDlg::kNowAction) == "Search completed"; }

class VolumeSearchMachine : public UtilityMachine {
 protected:
  void SetUp() override {
    UtilityMachine::SetUp();
    BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
    ScannedManager();
  }
  void TearDown() override {
    pane_.reset();
    UtilityMachine::TearDown();
  }
  DriveInfo Record(WCHAR letter = u'E') {
    m_manager->postDriveUpdate(letter, 0);
    SettleRefresh();
    for (const DriveInfo& info : m_manager->getDriveInfoList())
      if (info.driveLetter == letter) return info;
    ADD_FAILURE() << "no record of the drive";
    return {};
  }
  YQEMediaInfoView& Pane() {
    if (!pane_) {
      pane_ = std::make_unique<YQEMediaInfoView>(m_manager.get());
      EXPECT_TRUE(pane_->Create(YQEMediaInfoView::IDD, &host_));
      pane_->ShowWindow(SW_SHOW);
    }
    pane_->m_driveInfo = Record();
    pane_->updateMediaInfo();
    pane_->updateButtons();
    return *pane_;
  }
  // A click of the pane's Rollback button; returns once its dialogs have been played.
  void ClickRollback(DialogDriver& driver) {
    YQEMediaInfoView& pane = Pane();
    ASSERT_TRUE(Enabled(pane.m_hWnd, YQEMediaInfoView::kRollback));
    Click(pane.m_hWnd, YQEMediaInfoView::kRollback);
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(3)));
    m_manager->waitForOperationThreads();
  }
  static std::vector<std::string> Listing() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"E:\\*", &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = jov::Utf16ToUtf8(data.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  HostWindow host_;
  std::unique_ptr<YQEMediaInfoView> pane_;
};

}  // namespace utility_test
