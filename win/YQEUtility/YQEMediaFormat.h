// The media pane's format flow: the approval dialog, the run on a drive manager thread, the progress
// dialog and the result message. The media pane owns one and lets its format button and the
// duplication's formatting of a destination cartridge call format().
//
// Three threads meet here: the user-interface thread (format(), the dialogs), the drive manager's run
// thread (notifyEndFormat) and, inside it, the library's format (notifyDiscNum, notifyProgressFormat).
// They meet through the progress dialog's auto-reset wake event and through posted messages. The open
// dialogs are registered under m_lock: the run thread posts to them only while they are registered,
// and a dialog unregisters (taking the lock) before its window goes, so a post never reaches a window
// being destroyed. A post that fails anyway is logged and dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "DriveInfo.h"
#include "OperationListeners.h"
#include "YQEProgressDlg.h"
#include "YQEUtilityLib.h"

class DriveManager;
class FormatApproval;

class YQEMediaFormat : public YqeUtilityLib::YQEUtility::FormatCallback,
                       public FormatListener,
                       public ProgressDlgOwner {
 public:
  // Null: the program's drive manager, taken at the first use.
  explicit YQEMediaFormat(DriveManager* manager = nullptr) : m_manager(manager) {}

  // Formats the medium of `drive`. Interactive: asks in the approval dialog and shows the result
  // messages; otherwise formats at once with the given restore flag and volume type, titled as the
  // duplication's step. True when the format ran and succeeded. The operation is marked running on the
  // drive for the whole call.
  bool format(CWnd* parent, const DriveInfo& drive, bool interactive, bool restore, uint8_t volumeType);
  // Minutes announced for a capacity-restoring format of that many discs: discs x 10 / 12, rounded.
  static int getFormatClearMinute(uint32_t discNum);

  // Run thread: the library asks whether the capacity restore may go on.
  bool notifyDiscNum(uint32_t discNum) override;
  void notifyProgressFormat(uint8_t percentage) override;
  void notifyEndFormat(uint32_t result) override;

  // User-interface thread: the dialogs register while they are open (null unregisters).
  void setProgressDlg(YQEProgressDlg* dialog) override;
  void setFormatApproval(FormatApproval* dialog);

  DriveManager& manager() const;

  // Set by the pane while it holds its drive's lock for a duplication: the run does not take it again.
  bool driveLockHeld = false;
  // Written by the approval dialog when the user confirms a capacity restore.
  std::atomic<int> m_iFormatClearMinute{0};
  std::atomic<bool> m_bFormatApproved{false};

 private:
  // Posts to a registered dialog; false (logged) when none is registered or the post fails.
  bool postToProgress(UINT message, WPARAM wParam, const WCHAR* function);
  bool postToApproval(UINT message, WPARAM wParam, const WCHAR* function);
  void showResult(CWnd* parent, bool interactive);

  DriveManager* const m_manager;  // null: the program's
  WCHAR m_driveLetter = 0;
  std::atomic<uint32_t> m_formatResult{0};
  std::atomic<CEvent*> m_pProgressEvent{nullptr};
  std::mutex m_lock;  // the two registrations and every post to them
  FormatApproval* m_pFormatApproval = nullptr;
  YQEProgressDlg* m_pProgressDlg = nullptr;
};
