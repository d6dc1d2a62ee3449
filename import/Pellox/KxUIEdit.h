// The skinned edit fields: per-state colours, the border drawn by a CKxUICustomNCPainter, characters
// checked while typing and a paste that is filtered and cut to the free room. The folder, file,
// volume-label and UTF-8 edits differ only in the characters they take and in how their limit is
// counted; the direct file edit is a simpler edit of its own with two fixed colour pairs.
#pragma once

#include "KxUICustomNCPainter.h"
#include "ui/mfc_controls.h"

class CKxUIEdit : public CEdit {
 public:
  // 0 disabled, 1 hover, 2 (colours only), 3 normal, 4 focused, 5 read-only.
  enum { STATE_DISABLED = 0, STATE_HOVER = 1, STATE_2 = 2, STATE_NORMAL = 3, STATE_FOCUSED = 4, STATE_READONLY = 5,
         STATUS_NUMBER = 6 };
  CKxUIEdit() = default;
  ~CKxUIEdit() override;
  void PreSubclassWindow() override;
  COLORREF SetTextColor(int state, COLORREF color);
  COLORREF SetBkColor(int state, COLORREF color);
  COLORREF GetTextColor(int state) const { return m_clrText[state]; }
  COLORREF GetBkColor(int state) const { return m_clrBk[state]; }
  BOOL SetOption(DWORD option) {
    m_dwOption = option;
    return TRUE;
  }
  BOOL IsCharCtrl() const { return m_dwOption & 1; }
  int GetEditState() const { return m_state; }

  virtual BOOL CheckChar(UINT ch);
  // The length the limit counts: UTF-16 units here.
  virtual UINT CalcLength(LPCWSTR text);
  virtual BOOL IsValidChar(UINT ch);
  virtual BOOL IsValidCharNum(UINT ch);
  // The part of `pasted` that may go in beside `currentLength`: FALSE when none.
  virtual BOOL ValidateText(UINT currentLength, LPCWSTR pasted, CString& accepted);
  CString NormalizeStringW(LPCWSTR text) { return NormalizeString(text); }

 protected:
  BOOL SetDefaultColor();
  CString NormalizeString(LPCWSTR text);
  BOOL IsCtrlChar(UINT ch) const;
  BOOL IsMultiLine() const { return (GetStyle() & ES_MULTILINE) != 0; }
  // The window text without the current selection.
  CString TextBesideSelection() const;
  void DrawEditBox();
  void SetUpEdit();
  void SetEditState(int state);

  afx_msg int OnCreate(LPCREATESTRUCTW create);
  HBRUSH CtlColor(CDC* dc, UINT type);
  afx_msg void OnPaint();
  afx_msg BOOL OnSetfocus();
  afx_msg BOOL OnKillfocus();
  afx_msg LRESULT OnPaste(WPARAM, LPARAM);
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnEnable(BOOL enable);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  CKxUICustomNCPainter m_painter;
  COLORREF m_clrText[STATUS_NUMBER] = {};
  COLORREF m_clrBk[STATUS_NUMBER] = {};
  CBrush m_bkBrush[STATUS_NUMBER];
  DWORD m_dwOption = 1;
  int m_state = STATE_NORMAL;
  BOOL m_bTracking = FALSE;
};

class CKxUIFolderEdit : public CKxUIEdit {
 public:
  BOOL IsValidChar(UINT ch) override;
  void PreSubclassWindow() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  DECLARE_MESSAGE_MAP()
};

class CKxUIFileEdit : public CKxUIFolderEdit {
 public:
  BOOL IsValidChar(UINT ch) override;
  void PreSubclassWindow() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  DECLARE_MESSAGE_MAP()
};

class CKxUIZqvVolumeLabelEdit : public CKxUIEdit {
 public:
  static constexpr UINT MAX_LENGTH = 63;
  BOOL IsValidChar(UINT ch) override;
  void PreSubclassWindow() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  DECLARE_MESSAGE_MAP()
};

class CKxUIUTF8Edit : public CKxUIEdit {
 public:
  // 0: no limit.
  void SetLimitAsUTF8(UINT bytes) { m_nLimitUTF8 = bytes ? bytes : 0xFFFFFFFFu; }
  UINT GetLimitAsUTF8() const { return m_nLimitUTF8; }
  UINT CalcLength(LPCWSTR text) override;
  BOOL IsValidChar(UINT ch) override;
  BOOL IsValidCharNum(UINT ch) override;
  BOOL ValidateText(UINT currentLength, LPCWSTR pasted, CString& accepted) override;
  // The text without the characters the edit refuses (not cut to the limit).
  void SetWindowTextNormalize(LPCWSTR text);

 protected:
  UINT m_nLimitUTF8 = 0xFFFFFFFFu;
};

class CKxUIDirectFileEdit : public CEdit {
  DECLARE_DYNAMIC(CKxUIDirectFileEdit)
 public:
  CKxUIDirectFileEdit();
  ~CKxUIDirectFileEdit() override;
  virtual BOOL CheckChar(UINT ch);
  virtual BOOL IsValidChar(UINT ch);
  virtual BOOL IsValidCharNum(UINT ch);
  BOOL IsCtrlChar(UINT ch) const;
  CString NormalizeString(LPCWSTR text);

 protected:
  afx_msg BOOL OnEnUpdate();
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  HBRUSH CtlColor(CDC* dc, UINT type);
  DECLARE_MESSAGE_MAP()

  COLORREF m_clrText = 0xFFFFFF;
  COLORREF m_clrFocusText = 0x000000;
  COLORREF m_clrBk = 0x4E4E4E;
  COLORREF m_clrFocusBk = 0xC8C8C8;
  CBrush m_bkBrush;
  CBrush m_focusBkBrush;
};
