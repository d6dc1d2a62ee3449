// Plays the user of the drive pane's buttons on the offscreen platform and writes down what the user
// saw, one line per dialog or change: the reset dialog's Yes before and after "I Agree", the boxes with
// their caption and text (line breaks as " / "), the wait boxes and the progress dialog's texts.
//
//   PaneUser user;
//   user.beforeYes = [&] { ... };                 // e.g. a cartridge goes in while the dialog is open
//   std::vector<std::string> seen = user.press(pane, YQEDriveInfoView::kAFPButton);
//
// The user agrees in the reset dialog and presses Yes; a question is answered with Yes (or No, when
// `answerYes` is false); every other box is closed with its button. A reset dialog that stays after its
// Yes is left with No. Nothing waits longer than `limit`: then every dialog of the thread is ended.
// Used by the tests in this process and by the pane's road helper in a process of its own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "YQEAFPReset.h"
#include "YQEMessageBoxImpl.h"
#include "YQEProcessingDlg.h"
#include "YQEProgressDlg.h"
#include "base/text.h"
#include "dialog_driver.h"
#include "ui/mfc.h"

namespace utility_test {

class PaneUser {
 public:
  explicit PaneUser(std::chrono::milliseconds limit = std::chrono::minutes(2)) : limit_(limit) {}

  bool answerYes = true;
  std::function<void()> beforeYes;     // once, just before the reset dialog's Yes
  std::function<void()> onRebootWait;  // once, when the progress dialog asks for the drive's restart

  // Presses `button` of the pane and plays the user until its handler returns; a button that is hidden
  // or disabled is not pressed ("button off").
  std::vector<std::string> press(CWnd& pane, UINT button) {
    seen_.clear();
    gaveUp_ = false;
    const HWND control = pane.GetDlgItem(int(button))->m_hWnd;
    if (!(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) || !IsWindowEnabled(control)) return {"button off"};
    deadline_ = std::chrono::steady_clock::now() + limit_;
    current() = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &PaneUser::tick);
    pane.SendMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), LPARAM(control));
    KillTimer(nullptr, timer);
    current() = nullptr;
    return seen_;
  }

 private:
  static PaneUser*& current() {
    static thread_local PaneUser* user = nullptr;
    return user;
  }
  static void tick(HWND, UINT, UINT_PTR, DWORD) {
    if (PaneUser* user = current(); user && !user->acting_) {
      user->acting_ = true;
      user->act();
      user->acting_ = false;
    }
  }

  static std::string firstLine(const std::u16string& value) {
    const std::string all = jov::Utf16ToUtf8(value);
    return all.substr(0, all.find('\n'));
  }
  // The whole text on one line, its line breaks as " / ".
  static std::string oneLine(const std::u16string& value) {
    std::string all = jov::Utf16ToUtf8(value);
    for (size_t at = all.find('\n'); at != std::string::npos; at = all.find('\n', at)) all.replace(at, 1, " / ");
    return all;
  }
  static bool has(HWND dialog, UINT id) { return Control(dialog, int(id)) != nullptr; }

  void act() {
    if (std::chrono::steady_clock::now() > deadline_) return giveUp();
    const HWND d = TopDialog();
    if (!d) return;
    const auto* skinned = dynamic_cast<const CKxUIDialog*>(CWnd::FromHandlePermanent(d));
    const std::string caption = skinned ? jov::Utf16ToUtf8(skinned->GetCaptionText().str()) : "";
    if (has(d, YQEMessageBoxImpl::kMessage)) {
      if (!handled_.insert(d).second) return;
      const std::string message = oneLine(Text(d, YQEMessageBoxImpl::kMessage));
      const bool question = Visible(d, YQEMessageBoxImpl::kNoButton);
      seen_.push_back((question ? "question " : "message ") + caption + ": " + message);
      Click(d, question && !answerYes ? YQEMessageBoxImpl::kNoButton : YQEMessageBoxImpl::kOkButton);
    } else if (has(d, YQEAFPReset::kAgree)) {
      const std::string yes = Enabled(d, IDYES) ? "on" : "off";
      switch (resetStage_[d]++) {
        case 0:
          seen_.push_back("reset yes=" + yes);
          Click(d, YQEAFPReset::kAgree);
          break;
        case 1:
          seen_.push_back("reset yes=" + yes);
          if (beforeYes) std::exchange(beforeYes, nullptr)();
          Click(d, IDYES);
          break;
        default:
          seen_.push_back("reset still open");
          Click(d, IDNO);
          resetStage_[d] = 3;  // once
          break;
      }
    } else if (has(d, YQEProcessingDlg::kAnimation)) {
      if (handled_.insert(d).second)
        seen_.push_back("processing " + caption + ": " + firstLine(Text(d, YQEProcessingDlg::kMessage)));
    } else if (has(d, YQEProgressDlg::kProgress)) {
      const std::u16string message = Text(d, YQEProgressDlg::kMessageStatic);
      if (message == progressText_[d]) return;
      progressText_[d] = message;
      seen_.push_back("progress " + caption + ": " + firstLine(message));
      CString rebootWait;
      rebootWait.LoadString(kRebootWaitText);
      if (message == rebootWait.GetString() && onRebootWait) std::exchange(onRebootWait, nullptr)();
    }
  }

  // Ends every dialog of the thread, the wait boxes through their own end messages.
  void giveUp() {
    if (std::exchange(gaveUp_, true)) return;
    seen_.push_back("gave up");
    const std::vector<HWND> all = ThreadDialogs();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (has(*it, YQEProcessingDlg::kAnimation)) {
        PostMessageW(*it, WM_PROCESSING_END, 0, 0);
      } else if (has(*it, YQEProgressDlg::kProgress)) {
        PostMessageW(*it, YQEProgressDlg::UM_OPERATION_END, WPARAM(-1), 0);
      } else {
        PostMessageW(*it, WM_CLOSE, 0, 0);
      }
    }
  }

  static constexpr UINT kRebootWaitText = 309;
  const std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> seen_;
  std::set<HWND> handled_;
  std::map<HWND, int> resetStage_;
  std::map<HWND, std::u16string> progressText_;
  bool acting_ = false;
  bool gaveUp_ = false;
};

}  // namespace utility_test
