// The volume duplication's controller and its confirmation box.
//
// A duplication copies the volume of the media pane's drive, or one folder of it, to a cartridge in
// another drive, to a folder, or (source and destination in one drive) through a backup folder onto
// the next cartridge inserted. The media pane starts it (YQEMediaInfoView::startDuplicate, in
// YQEMediaInfoViewDuplicate.cpp): the confirmation box (DialogA2) checks the drive, takes its named
// lock and starts the helper instance that does the file work as the logged-on user; once the helper
// has connected the pane runs YQEDupMedia::start, which leads the user through the selection dialogs
// (YQEDupMediaDlgs.h), lists the source through the library and runs the copy in the progress dialog
// (YQEDupMediaProgressDlg.h). Everything here runs on the user-interface thread; the drive manager's
// runs answer by posted messages.
//
// Duplicate modes: 0 the pane's button, 1 a rollback's read-only mount, 2 a volume check, 3 the media
// check's verdict. A volume check (mode 2) hands in the dialog that waits for the duplication as a
// DuplicateCaller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OperationListeners.h"
#include "YQEMessageBoxImpl.h"
#include "YQEUtilityLib.h"

class FileOperation;
class YQEMediaInfoView;
class YQEDupMediaProgressDlg;
class CDialog;

// The dialog that started a duplication in mode 2 and waits for it (the volume check's).
class DuplicateCaller {
 public:
  virtual CDialog& callerDialog() = 0;
  // Its controls enabled again once the duplication is over (or could not start).
  virtual void enableAfterDuplicate() = 0;
  // The restore half of a one-drive duplication has begun: its wait ends, and it counts as started.
  virtual void notifyDuplicateStarted() = 0;
  virtual bool duplicateStarted() const = 0;

 protected:
  ~DuplicateCaller() = default;
};

// The duplication's title ids by mode.
UINT duplicateTitleOfMode(int mode);

// The confirmation before a duplication. Its Yes checks the drive and takes its lock, then keeps the
// box open with both buttons disabled until the helper instance has connected (the pane ends it with
// Yes) or has ended without connecting (the pane ends it with No).
class DialogA2 : public YQEMessageBoxImpl {
 public:
  DialogA2(YQEMediaInfoView* pane, WCHAR driveLetter);
  // Yes, or (mode 2, without a box) the same steps called directly. True when the helper was started.
  static bool startChecked(YQEMediaInfoView& pane, CWnd* owner);
  void OnOKBtn() override;

 protected:
  // While the helper starts, Escape and the title bar's close are refused: the pane ends the box.
  void OnCancel() override;

 private:
  YQEMediaInfoView* m_pane;
  [[maybe_unused]] WCHAR m_driveLetter;  // the drive the box was opened for; the steps take the pane's
  bool m_waiting = false;
};

class YQEDupMedia final : public DuplicateMediaCloseListener {
 public:
  using YQEUtility = YqeUtilityLib::YQEUtility;
  static constexpr uint32_t kQuitResult = 0x0600FFFF;
  // The pane's messages of the flow.
  static constexpr UINT UM_DUPLICATE_CONTINUE = WM_USER + 130;  // wParam: owned std::u16string* destination
  static constexpr UINT UM_PROCESS_START = WM_USER + 131;
  static constexpr UINT UM_PROCESS_END = WM_USER + 132;         // wParam: the helper has exited
  static constexpr UINT UM_DUPLICATE_CLOSED = WM_USER + 134;    // wParam: result

  YQEDupMedia(YQEMediaInfoView* pane, WCHAR driveLetter, std::shared_ptr<FileOperation> files);
  ~YQEDupMedia();
  YQEDupMedia(const YQEDupMedia&) = delete;
  YQEDupMedia& operator=(const YQEDupMedia&) = delete;

  void start();
  // The destination check; false when the user declined to go on after a warning.
  bool check(const std::u16string& destination, bool folderDestination, bool formatDestination, bool& rewritable);
  // Ends the library's duplication. With a waiting dialog: on a thread of its own, removing what a
  // backup run saved, the dialog ended with OK when it is done; else on this thread.
  void close(CDialog* waitingDialog);
  void showDuplicateError(uint32_t result);
  // The restore half of a one-drive duplication onto `destination`.
  void continueDuplicate(const std::u16string& destination);
  // 1158 arrived.
  void closed(uint32_t result);

  void notifyEndCloseDuplicateMedia(uint32_t result) override;

  YQEMediaInfoView* pane() const { return m_pane; }
  WCHAR driveLetter() const { return m_driveLetter; }
  FileOperation* fileOperation() const { return m_fileOperation.get(); }

  // The run's outputs.
  uint32_t m_result = kQuitResult;
  std::array<uint32_t, 8> m_counts{};
  std::vector<YQEUtility::DuplicateFileResult> m_files;
  // 0 two drives, 1 the backup half of a one-drive duplication, 2 its restore half.
  uint32_t m_singleDriveBackup = 0;
  bool m_duplicationOpen = false;
  bool m_withCmAttributes = false;
  bool m_restrictDiscSpanning = false;
  std::u16string m_sourcePath;
  YQEUtility::DuplicateFileSummary m_summary;
  uint32_t m_rewriteOnWriteError = 0;
  std::unique_ptr<YQEDupMediaProgressDlg> m_progress;
  CDialog* m_waitingDialog = nullptr;

  // The folder dialog in the user's session: (owner, option argument, out folder, out result code).
  // False when it could not be shown or was cancelled. Tests replace it.
  using BrowseFunction = bool (*)(CWnd* owner, const std::u16string& argument, std::u16string& folder,
                                  uint32_t& code);
  static BrowseFunction browseForFolder;
  static bool browseInUserSession(CWnd* owner, const std::u16string& argument, std::u16string& folder,
                                  uint32_t& code);

 private:
  // The destination loop of start; the destination path, or false when the flow ends.
  bool chooseDestination(int mode, bool volumeUnit, std::u16string& destination, bool& folderDestination);
  UINT title() const;
  int mode() const;

  YQEMediaInfoView* m_pane;
  HWND m_mainWindow = nullptr;
  WCHAR m_driveLetter;
  std::shared_ptr<FileOperation> m_fileOperation;
  WCHAR m_processingLetter;
  uint32_t m_processingOperation = 8;
};
