// The skinned dialog bases: a CDialog whose caption, caption buttons and frame the window painter
// draws, with tips for the caption buttons and the keyboard handling the plain dialog lacks (radio
// arrows without wrap-around, Alt+Windows for the caption menu, tab switching, keys of modeless
// dialogs forwarded to the main window). CKxUIDialogEx adds the extended drawing and the title icon.
//
// A derived dialog chains its message map to CKxUIDialog's, calls CKxUIDialog::OnInitDialog and
// CKxUIDialog::PreTranslateMessage, and ends through EndDialog, OnOK or OnCancel of this class.
#pragma once

#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "KxUIStatic.h"
#include "KxUIWndPainter.h"

class CKxUIDialog : public CDialog {
  DECLARE_DYNAMIC(CKxUIDialog)
 public:
  explicit CKxUIDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CKxUIDialog(LPCWSTR templateName, CWnd* parent = nullptr);
  ~CKxUIDialog() override;

  // The skin's caption text; the window's own text stays as it is. Null empties the caption.
  void SetWindowTextW(LPCWSTR text);
  BOOL SetCaptionText(LPCWSTR text);
  // The skin's caption text.
  const CString& GetCaptionText() const { return m_painter.GetCaptionText(); }
  // The menu shown from the caption's menu button (null: none).
  BOOL SetSystemMenu(CMenu* menu);
  // The title icon from the resource chain (with its mask), or from the library's own module.
  BOOL SetTitleBmp(UINT id);
  BOOL SetTitleBmp(UINT id, UINT maskId);
  BOOL SetTitleBmpCommonUIEx(UINT id);
  // Returns the previous value.
  BOOL NDRActiveWindowEnable(BOOL enable);
  void SetDrawEx(BOOL drawEx) { m_painter.SetDrawEx(drawEx); }
  BOOL GetDrawEx() const { return m_painter.GetDrawEx(); }
  void EnableCloseButton(BOOL enable);
  void EnableMinButton(BOOL enable);
  void EnableMaxButton(BOOL enable);

  // The caption-button tips: the tip window is made on first use.
  CKxUIToolTipCtrl* GetToolTipCtrl();
  // The tip of the caption button under `point` (client coordinates).
  void SetToolTipText(CPoint point);
  BOOL EnableSystemButtonToolTips(BOOL enable);

  // A modal run of template `templateId`, whatever template the object was made with; -1 when the
  // template does not load.
  int DoModalIndirect(UINT templateId, CWnd* parent);
  // Ends the dialog; a dialog disabled inside its own modal loop (a nested wait runs over it) leaves
  // its parent disabled, as the wait expects; its modal run enables the parent when it returns.
  void EndDialog(int result);
  void OnOK() override;
  void OnCancel() override;

  // Puts the listed controls, in order, at the end of the tab order; ids without a control are skipped.
  BOOL SetTabOrder(const UINT* ids, int count);
  // The window that keys of modeless dialogs go to; returns the previous one.
  static HWND SetMainWnd(HWND hwnd);

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  void PreSubclassWindow() override;
  // Data exchange of a skinned check box's state and of a skinned combo box's selection.
  void KXUI_DDX_Check(CDataExchange* dx, CKxUICheckBox* checkBox, int& value);
  void KXUI_DDX_COMBO(CDataExchange* dx, CKxUIComboBox* comboBox, int& value);
  // The skinned radio button of a window, or null.
  CKxUIRadioButton* GetRadioButton(HWND hwnd) const;
  BOOL SelectNextRadioButton(CKxUIRadioButton* button, BOOL previous);

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnNcMouseMove(UINT hitTest, CPoint point);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

  CKxUIWndPainter m_painter;
  CBitmap m_bmpTitle;
  CBitmap m_bmpTitleMask;
  CKxUIToolTipCtrl m_toolTip;
  UINT m_nToolTipTextId = 0;
  BOOL m_bSysButtonToolTips = 0;
  static HWND s_hwndMain;

 private:
  void AddDialogTool();
  void SetTipText(UINT stringId);
  BOOL ForwardToMain(MSG* msg);
  BOOL OpenCaptionMenu(MSG* msg);
};

class CKxUIDialogEx : public CKxUIDialog {
 public:
  explicit CKxUIDialogEx(UINT templateId, CWnd* parent = nullptr);
  explicit CKxUIDialogEx(LPCWSTR templateName, CWnd* parent = nullptr);
  ~CKxUIDialogEx() override = default;
};
