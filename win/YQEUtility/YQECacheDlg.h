// Moves the writer handlers' local file cache to another folder. The change runs on a thread of its
// own; on the way it may ask whether to go on although the folder's volume has little free space (the
// thread waits for the answer), and its end tells the result. While it runs every control is disabled
// and the dialog cannot be closed, so the thread always reports to a living dialog. "Yes" stays
// disabled for the dialog's whole life when a cartridge was in a drive as it opened.
#pragma once

#include <functional>
#include <string>

#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"

constexpr UINT WM_CHANGE_CACHE_END = WM_USER + 137;
constexpr UINT WM_CHANGE_CACHE_SPACE = WM_USER + 138;

class YQECacheDlg : public CKxUIDialogEx,
                    public YqeUtilityLib::YQEUtility::ChangeCacheCallback,
                    public ChangeCacheListener {
 public:
  static constexpr UINT IDD = 275;
  static constexpr UINT kYes = 6, kNo = 7, kReference = 1172, kFolder = 1210, kAnimation = 1133, kLine = 1143;
  static constexpr UINT kQuestion = 1207, kHint = 1208, kLabel = 1209;
  static constexpr UINT kCaption = 406;

  explicit YQECacheDlg(CWnd* parent = nullptr);
  ~YQECacheDlg() override;

  // The change thread's questions and end (they only post to the dialog).
  bool notifySapce(const std::u16string& freeSpace) override;
  void notifyEndChangeCache(uint32_t result) override;

  // Starts the change of the folder on a thread (the drive manager's by default).
  std::function<bool(ChangeCacheListener*, const std::u16string&, YqeUtilityLib::YQEUtility::ChangeCacheCallback*)>
      m_startChange;
  // Whether a cartridge is in any drive (asked once, at the start).
  std::function<bool()> m_cartridgeInjected;

  CString m_folder;
  bool m_changing = false;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override;
  afx_msg void OnBnClickedYes();
  afx_msg void OnBnClickedNo();
  afx_msg void OnBnClickedButtonReference();
  afx_msg LRESULT OnNotifySapce(WPARAM, LPARAM text);
  afx_msg LRESULT OnNotifyEndChangeCache(WPARAM, LPARAM result);
  DECLARE_MESSAGE_MAP()

 private:
  void enableControls(bool enable);
  int showMessage(UINT style, const std::u16string& text);

  HANDLE m_wake = nullptr;
  uint8_t m_continue = 0;
  bool m_yesAllowed = true;
  CStatic m_animation;
  CKxUIHorizLine m_line;
  CKxUIButton m_yes, m_no, m_reference;
  CKxUITextStatic m_question, m_hint, m_label;
  CEdit m_edit;
};
