// The skinned check box and radio button.
//
// CKxUICheckBox is two windows: the box (background and text) and, as its child, the 18 x 18 check
// part CKxUICheckWnd showing the skin's mark. A press on the check part is forwarded to the box, so
// the box always runs the click; a release inside toggles and notifies the parent once, a release
// outside keeps the state and notifies twice. CKxUIRadioButton is an owner-drawn button that keeps
// its own check state, unchecks the rest of its dialog group and sizes itself to its text.
#pragma once

#include "KxUIBaseWnd.h"
#include "KxUIImage.h"
#include "ui/mfc_controls.h"

class CKxUICheckBox;

class CKxUICheckWnd : public CKxUIBitmapWnd {
 public:
  static constexpr UINT kId = 10000;
  CKxUICheckWnd() = default;
  explicit CKxUICheckWnd(CKxUICheckBox* box) : m_pCheckBox(box) {}
  ~CKxUICheckWnd() override;
  void SetCheckBox(CKxUICheckBox* box) { m_pCheckBox = box; }
  using CKxUIBitmapWnd::Create;
  BOOL Create(const RECT& rect, CWnd* parent, UINT id, BOOL check);
  BOOL GetCheck() const { return m_state == BMP_SELECTED; }
  void SetCheck(BOOL check);

 protected:
  BOOL LoadBitmapW();
  CBitmap* GetBitmap() override;
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  CKxUICheckBox* m_pCheckBox = nullptr;
  BOOL m_bTracking = FALSE;
};

class CKxUICheckBox : public CWnd {
  DECLARE_DYNAMIC(CKxUICheckBox)
  friend class CKxUICheckWnd;

 public:
  // Bit 1 of the alignment: check part at the left, text left-aligned to its right; clear: check
  // part at the right, text right-aligned.
  static constexpr DWORD kAlignLeft = 2;
  CKxUICheckBox();
  ~CKxUICheckBox() override;
  using CWnd::Create;
  BOOL Create(LPCWSTR text, int x, int y, CWnd* parent, UINT id, DWORD align, COLORREF textColor, COLORREF bkColor,
              CFont* font);
  BOOL Create(LPCWSTR text, int x, int y, CWnd* parent, UINT id, DWORD align);
  BOOL GetCheck() const { return m_checkWnd.GetCheck(); }
  void SetCheck(BOOL check) { m_checkWnd.SetCheck(check); }
  void SetFont(CFont* font) { m_pFont = font; }
  CKxUICheckWnd& CheckPart() { return m_checkWnd; }
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 protected:
  CFont* GetFont() const { return m_pFont; }
  CRect GetWindowRect(int x, int y) const;
  BOOL CreateCheckWnd();
  CRect GetTextRect() const;
  void DrawBackground(CDC* dc);
  void DrawTextW(CDC* dc);
  virtual LRESULT SendNotifyMessageW();
  // Repaints the box and its check part (whose look follows the box's hover and press).
  void Refresh(BOOL erase);

  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnEnable(BOOL enable);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  DECLARE_MESSAGE_MAP()

  BOOL m_bFocus = FALSE;
  DWORD m_nAlign = kAlignLeft;
  CString m_strText;
  COLORREF m_clrBk = 0x262626;
  COLORREF m_clrText = 0xDCDCDC;
  COLORREF m_clrDisabledText = 0x686868;
  CFont* m_pFont = nullptr;
  BOOL m_bOldCheck = FALSE;
  CKxUICheckWnd m_checkWnd;
  BOOL m_bTracking = FALSE;
  BOOL m_bHover = FALSE;
  BOOL m_bPressed = FALSE;
};

class CKxUIRadioButton : public CButton {
  DECLARE_DYNAMIC(CKxUIRadioButton)
 public:
  // Sent to the other members of the group when one is checked.
  static constexpr UINT kUncheckMessage = WM_USER + 100;
  CKxUIRadioButton();
  ~CKxUIRadioButton() override;
  using CButton::Create;
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              CCreateContext* context = nullptr);
  BOOL GetCheck() const { return m_nCheck == 1; }
  void SetCheck(BOOL check);
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DrawItem(DRAWITEMSTRUCT* item) override;

 protected:
  HBRUSH CtlColor(CDC* dc, UINT type);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg UINT OnGetDlgCode() { return UINT(DLGC_RADIOBUTTON); }
  afx_msg LRESULT OnBMSetCheck(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnBMGetCheck(WPARAM, LPARAM) { return m_nCheck; }
  afx_msg LRESULT OnRadioNotification(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnSetWindowText(WPARAM wParam, LPARAM lParam);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  BOOL TryToCreateCompatibleDC();
  // A release inside and the space key: checked, tab stop, focus, and the group told.
  void CheckByUser();
  void SizeToText(LPCWSTR text);

  BOOL m_bPressed = FALSE;
  BOOL m_bPressedLook = FALSE;
  BOOL m_bHover = FALSE;
  BOOL m_bTracking = FALSE;
  int m_nCheck = 0;
  CDC m_memDC;

  static CBrush m_hBrush;
  static int m_nCount;
};
