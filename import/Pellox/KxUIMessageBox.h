// The skinned message box: once installed on a thread, every message box the system creates there
// ("#32770" of the User32 module) is taken over while it is being created: the skin's caption and
// frame, skinned push buttons, white text on the dark background, caption-button tips, a new layout
// and, when the application set one, an option check box whose state outlives the box. The box still
// runs as the system's: its keys, buttons and result codes reach the caller unchanged.
#pragma once

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIStatic.h"
#include "KxUIWndPainter.h"

// Holds a thread hook; removes it when the library unloads.
class CKxUIHookHandleHolder {
 public:
  ~CKxUIHookHandleHolder() { Set(nullptr); }
  HHOOK Get() const { return m_hHook; }
  void Set(HHOOK hook) {
    if (m_hHook) UnhookWindowsHookEx(m_hHook);
    m_hHook = hook;
  }

 private:
  HHOOK m_hHook = nullptr;
};

class CKxUICustomMsgBoxInstaller {
 public:
  // Installs the taking-over hook on the calling thread (once; it stays for the thread's life).
  static BOOL InstallCustomMsgBox();

 protected:
  static LRESULT CBTProc(int code, WPARAM wParam, LPARAM lParam);
  static CKxUIHookHandleHolder s_HandleHolder;
};

class CKxUIMessageBoxOption {
 public:
  // The option check box's text; null switches the option off. TRUE when a text was set before.
  static BOOL EnableOptionMessage(LPCWSTR text);
  static BOOL IsOptionMessageEnabled() { return !m_strOptionMessage.IsEmpty(); }
  static CString GetOptionMessage() { return m_strOptionMessage; }
  // Returns the previous value; the next box's check box still starts unchecked.
  static BOOL SetCheck(BOOL check);
  // The check box's state when the last box that showed it went.
  static BOOL IsChecked() { return m_bCheckOn; }

  static CString m_strOptionMessage;
  static BOOL m_bCheckOn;
};

// The id of the option check box.
constexpr UINT KXUI_ID_MSGBOX_OPTION = 3051;

class CKxUIMessageBox : public CDialog {
 public:
  explicit CKxUIMessageBox(HWND parent);
  ~CKxUIMessageBox() override;

 protected:
  void PreSubclassWindow() override;
  INT_PTR OnToolHitTest(CPoint, void*) const override { return 0; }
  BOOL PreTranslateMessage(MSG* msg) override { return CDialog::PreTranslateMessage(msg); }
  void PostNcDestroy() override;

  afx_msg void OnNcDestroy();
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT type);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnNcMouseMove(UINT hitTest, CPoint point);
  DECLARE_MESSAGE_MAP()

  CKxUISystemWndPainter m_painter;
  CList<CKxUIButton*, CKxUIButton*> m_lstButtons;
  CKxUICheckBox* m_pOptionCheck = nullptr;
  HWND m_hWndParent = nullptr;
  TOOLINFOW m_toolInfo{};
  CKxUIToolTipCtrl m_toolTip;
  UINT m_nToolTipTextId = 0;
  BOOL m_bSysButtonToolTips = FALSE;

 private:
  void SetUp();
  void Layout();
  void SetToolTipText(CPoint point);
};
