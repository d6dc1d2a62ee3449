// The first dialog of a rollback and of a volume check: the search for the volume's earlier states
// that an engine of the cartridge utility library runs on a drive manager thread, the list of what it
// found, and the steps that follow. YQERollbackBDlg and YQESalvageBDlg derive from it; each hands in
// its control ids, texts and window message numbers (Profile).
//
// The engine and the dialog meet in a blocking handshake. A question of the engine (askAndWait, on
// the run thread) resets the auto-reset wake event, posts its message and waits; the handler on the
// user-interface thread stores the answer (command and point number) in the dialog and signals the
// event (answer). Reports that need no answer (progress, a found item, the end) are only posted. The
// run starts once the set-up has signalled the event, and the dialog ends only on the end report, so
// the run never reaches a closed window.
//
// The drive's named lock: the media pane (or the recovery dialog) holds it while the search runs;
// the steps that need it again take it through lockFiler, asking the user to restart while another
// program (the Divar) holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BmpAnimationCtrl.h"
#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIListCtrl.h"
#include "KxUIStatic.h"

class DriveManager;
class YQEMediaInfoView;
class YQEProcessingDlg;

class YQEVolumeSearchDlg : public CKxUIDialogEx {
 public:
  // The engine's answers.
  enum Command : uint32_t {
    CommandCancelMounted = 0,  // leave the mounted point, back to the volume as it was
    CommandQuit = 1,
    CommandMount = 2,  // mount the point read-only
    CommandGoOn = 3,   // continue or restart the search
    CommandApply = 4,  // apply the mounted point writably
  };
  // The engine's statuses.
  enum Status : uint32_t {
    StatusStopCheck = 0,
    StatusSearchFinish = 1,
    StatusMountError = 2,
    StatusMountReadOnly = 3,
    StatusMountWritable = 4,
  };
  enum SearchState : uint32_t { Searching = 0, StopRequested = 1, Stopped = 2 };

  // What tells the two dialogs apart.
  struct Profile {
    UINT templateId;
    UINT caption;        // of the dialog and of every box it shows
    unsigned errorKind;  // of Util::getErrorMessage
    // Controls.
    UINT title, nowAction, percent, progress, interrupt, message, list, animation;
    // Texts.
    UINT titleText, okText, stopText, restartText, columns[2];
    int okWidth;
    int column1Format;
    UINT closeOther[5];  // by the engine's function code
    UINT closeOtherOther;  // for a code outside the table
    // The operation-log lines of the engine's statuses: their prefix, and the line of a mounted point.
    const WCHAR* logPrefix;
    const WCHAR* mountedLine;
    // Window messages of the engine's reports and questions.
    UINT progressMessage, endMessage, itemMessage, statusMessage, closeOtherMessage, errorMessage;
  };

  // One row of the list.
  struct Item {
    virtual ~Item() = default;
    virtual std::u16string text(int column) const = 0;
    // Column order: the texts by wide-character code (a prefix first); a subclass may order a column
    // otherwise.
    virtual int compare(const Item& other, int column) const;
  };

  YQEVolumeSearchDlg(const Profile& profile, WCHAR driveLetter, bool noRestoreOption, YQEMediaInfoView* mediaPane,
                     CWnd* parent);
  ~YQEVolumeSearchDlg() override;

  const Profile& m_profile;
  const WCHAR m_driveLetter;
  const bool m_noRestoreOption;
  YQEMediaInfoView* const m_mediaPane;

  // The handshake: auto reset, signalled; the creator resets it before the run starts.
  CEvent m_wakeEvent{TRUE, FALSE};
  // The answer to the engine's next question, written before the event is signalled.
  uint32_t m_command = CommandGoOn;
  uint32_t m_pointNumber = 0;

  uint32_t m_searchState = Searching;
  bool m_operationEnded = false;
  uint32_t m_result = 0;  // the run's code, once ended
  int m_sortDescending = 1;
  int m_sortColumn = 0;
  bool m_mountSucceeded = false;
  bool m_writableImpossible = false;
  // How long the steps wait after taking the drive lock anew.
  DWORD m_lockSettleMs = 2000;

  // Run thread: resets the wake event, posts the question and waits for the answer. False (the run
  // should quit) when the window is gone.
  bool askAndWait(UINT message, WPARAM wParam, LPARAM lParam, const WCHAR* function);
  // Run thread: the engine's reports and questions, passed on to the window. askStatus logs the
  // status and the answer, hands the index vector (if any) to the window with the question, stores the
  // answer's point number in *index and returns its command (quit when the window is gone).
  void reportProgress(uint8_t percent);
  void reportEnd(uint32_t result);
  void reportItem(std::unique_ptr<Item> item);
  uint32_t askStatus(uint32_t status, std::unique_ptr<std::vector<uint32_t>> indexes, uint32_t* index);
  void askCloseOther(uint32_t function);
  void askError(uint32_t code);
  // Run thread: posts a report; false (logged) when the window is gone.
  bool post(UINT message, WPARAM wParam, LPARAM lParam, const WCHAR* function);

  // User-interface thread: stores the answer and releases the waiting run.
  void answer(uint32_t command, uint32_t pointNumber);

  // Makes sure this process holds the drive's named lock, asking the user (`messageId`, one "Restart"
  // button) to restart while another program holds it; waits m_lockSettleMs when it was taken now.
  void lockFiler(UINT messageId);
  // Lets the drive's named lock go, so that other programs can read the mounted point.
  void releaseDriveLock();

  size_t rowCount() const { return m_items.size(); }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override { OnBnClickedOk(); }
  void OnCancel() override { OnBnClickedClose(); }
  virtual void onOk() = 0;
  virtual void onClose() = 0;
  virtual void onInterrupt() = 0;
  // The OK button and the message once the search stopped or completed.
  virtual void updateOkButton() = 0;
  // The search stopped at a stop check (state 2 entered from state 1).
  virtual void onStopped() = 0;

  // Handlers shared by both dialogs' message maps.
  afx_msg void OnBnClickedOk();
  afx_msg void OnBnClickedClose();
  afx_msg void OnBnClickedInterrupt();
  afx_msg LRESULT OnNotifyProgress(WPARAM percent, LPARAM);
  afx_msg LRESULT OnNotifyOperationEnd(WPARAM result, LPARAM);
  afx_msg LRESULT OnNotifyCloseOtherHandle(WPARAM function, LPARAM);
  afx_msg LRESULT OnNotifyError(WPARAM code, LPARAM);
  afx_msg LRESULT OnNotifyItem(WPARAM, LPARAM item);
  afx_msg void OnColumnClick(NMHDR* header, LRESULT* result);

  // A stop check: answered at once while searching; a requested stop stops the search there (the engine
  // waits for the next command).
  void onStopCheck();
  // Search states: texts, enabling and the animation; state 0 answers "go on".
  void setSearchState(uint32_t state);
  // The search completed: state 2 with "Search completed", Interrupt disabled, Close enabled.
  void showSearchCompleted();
  // Enables the three buttons or disables them.
  void enableButtons(bool interrupt, bool ok, bool close);
  // Shows a processing box of the mode with `textId` after answering the engine, until a status or
  // the end closes it. Nothing when the run has ended.
  void runProcessing(UINT textId, uint32_t mode, uint32_t command, uint32_t pointNumber);
  // The last steps of a run: the message hidden, every button disabled, then runProcessing.
  void finishRun(UINT textId, uint32_t mode, uint32_t command);
  // Closes the processing box of a mount once its status has come.
  void closeProcessing();
  // A modal child of this dialog that the run's end closes (null: none).
  void setOpenChild(CDialog* child) { m_openChild = child; }

  // Appends a row for the item (the dialog owns it).
  void addItem(std::unique_ptr<Item> item);
  Item* itemAt(int row) const;
  int selectedRow() const;
  // Rewrites every row's texts from its item.
  void refreshRows();
  void sortRows();

  CKxUITitleStatic m_title;
  CKxUITextStatic m_nowAction, m_percent;
  CKxUIMultilineTextStatic m_message;
  CKxUIProgressCtrl m_progress;
  CKxUIButton m_interrupt, m_ok, m_close;
  CKxUIListCtrl m_list;
  CKxUIHorizLine m_line;
  BmpAnimationCtrl m_animation{true};
  YQEProcessingDlg* m_processing = nullptr;
  CDialog* m_openChild = nullptr;
  std::vector<std::unique_ptr<Item>> m_items;
};

// The file recovery from a mounted point (the recovery dialog in `mode`, 1 from a rollback, 2 from a
// volume check): the drive's named lock tried once (the file recovery's volume-in-use message with
// `caption` when another program holds it), then the dialog with the drive operator's exclusive mode
// off, as the engine's run holds the operator meanwhile. The recovery dialog's end code, IDCANCEL when
// it was not shown.
INT_PTR recoverFromMountedVolume(CWnd* parent, WCHAR driveLetter, uint32_t mode, UINT caption, YQEMediaInfoView* pane);
// The drive manager that the pane works with (the program's without a pane).
DriveManager& managerOf(YQEMediaInfoView* pane);

// The operation-log lines at the end of a rollback or a volume check (`prefix` "" or "[Volume
// Check]"), after the dialog closed with the run's result: the quit, the success, or the failure of
// the step the dialog asked for last (no line after commands 0 and 1).
void logRunEnd(const std::u16string& prefix, WCHAR driveLetter, uint32_t result, uint32_t quitResult,
               uint32_t lastCommand, const std::u16string& capacityText, uint32_t pointNumber);

// The media pane's duplication of the drive's volume to another medium, started from the second
// dialog of a rollback (mode 1, title 103) or of a volume check (mode 2, title 649) with that dialog as
// the calling dialog. False when no duplication was started.
bool startVolumeDuplicate(YQEMediaInfoView* pane, uint32_t mode, UINT titleId, CWnd* callingDialog);

// The file recovery dialog for the drive in `mode` (1 from a rollback, 2 from a volume check), shown
// modally; its end code.
INT_PTR showRecoverDialog(CWnd* parent, WCHAR driveLetter, uint32_t mode, YQEMediaInfoView* pane);
