// The skinned list box: a container window holding an owner-drawn list box child (the items and
// the native keyboard and mouse selection), a skinned vertical scroll bar in place of the list's own
// and a non-client painter for its border. It offers the list box's programming interface, re-issues
// the child's notifications as its own and adds separators ("\nSeparator"), disabled items (text
// starting with a line feed), per-state colours and an optional icon. The combo box drops it down.
#pragma once

#include "KxUICustomNCPainter.h"
#include "KxUIScrollBar.h"
#include "ui/mfc_controls.h"

class CKxUIListBoxChild : public CListBox {
 public:
  // Item states, the index of the colours: normal, selected, the window disabled, a disabled item.
  enum { ITEM_NORMAL = 0, ITEM_SELECTED = 1, ITEM_WINDOW_DISABLED = 2, ITEM_DISABLED = 3 };
  static constexpr int kSeparatorHeight = 8;

  CKxUIListBoxChild();
  ~CKxUIListBoxChild() override;
  void PreSubclassWindow() override;
  void DrawItem(DRAWITEMSTRUCT* item) override;
  void MeasureItem(MEASUREITEMSTRUCT* item) override;
  int CompareItem(COMPAREITEMSTRUCT*) override { return 0; }
  void DeleteItem(DELETEITEMSTRUCT* item) override;

  int GetItemHeight(int index);
  int DeleteString(int index);
  int IsItemEnabled(int index) const;
  BOOL IsItemSelectable(int index) const { return IsItemEnabled(index) == 1; }
  BOOL IsSeparator(int index) const;
  BOOL IsValidIndex(int index) const { return index >= 0 && index < GetCount(); }
  int GetNextSel(int index) const;
  int GetPrevSel(int index) const;
  void UpdateScrollBar();
  void SyncScrollPos();
  int GetTotalHeight() const { return m_nTotalHeight; }
  const CString& SeparatorText() const { return m_strSeparator; }

 protected:
  friend class CKxUIListBox;
  void SetDefaultColors();
  void DrawOneItem(CDC* dc, int index, int state, BOOL selected, CRect rect);
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  HBRUSH CtlColor(CDC* dc, UINT type);
  afx_msg BOOL OnSelChange();
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnSetFocus(CWnd* old);
  DECLARE_MESSAGE_MAP()

  int m_nTotalHeight = 0;
  BOOL m_bScrollBarShown = FALSE;
  CString m_strSeparator;
  int m_nLastSel = -1;
  CKxUIScrollBar* m_pScrollBar = nullptr;
  COLORREF m_clrText[4] = {};
  COLORREF m_clrBk[4] = {};
  COLORREF m_clrSelectEdge[2] = {};
  CBrush m_bkBrush[4];
  int m_nTabStop = 8;
  UINT m_nTextFormat = DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS | DT_TABSTOP;
  CBitmap* m_pIcon = nullptr;
  COLORREF m_clrIconTransparent = 0;
};

class CKxUIListBox : public CWnd {
 public:
  static constexpr UINT kChildId = 20000;
  static constexpr UINT kScrollBarId = 20001;
  static constexpr int kScrollBarWidth = 18;
  // Where a HitTest point lies: in the list, outside it, on an item, on the scroll bar.
  enum { HT_LIST = 1, HT_OUTSIDE = 2, HT_ITEM = 4, HT_SCROLLBAR = 8 };

  CKxUIListBox() = default;
  ~CKxUIListBox() override;
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  using CWnd::CreateEx;
  BOOL CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Takes the place of the dialog's list box of that id (items are not copied).
  virtual BOOL SubclassDlgItem(UINT id, CWnd* parent);

  int AddString(LPCWSTR text) { return m_list.AddString(text); }
  int InsertString(int index, LPCWSTR text) { return m_list.InsertString(index, text); }
  int FindString(int start, LPCWSTR text) const { return m_list.FindString(start, text); }
  int FindStringExact(int start, LPCWSTR text) const { return m_list.FindStringExact(start, text); }
  int SelectString(int start, LPCWSTR text) { return m_list.SelectString(start, text); }
  int Dir(UINT attributes, LPCWSTR wildcard) { return m_list.Dir(attributes, wildcard); }
  int GetCount() const { return m_list.GetCount(); }
  int GetText(int index, LPWSTR buffer) const { return m_list.GetText(index, buffer); }
  void GetText(int index, CString& text) const { m_list.GetText(index, text); }
  int GetTextLen(int index) const { return m_list.GetTextLen(index); }
  DWORD_PTR GetItemData(int index) const { return m_list.GetItemData(index); }
  void* GetItemDataPtr(int index) const { return m_list.GetItemDataPtr(index); }
  int SetItemData(int index, DWORD_PTR data) { return m_list.SetItemData(index, data); }
  int SetItemDataPtr(int index, void* data) { return m_list.SetItemDataPtr(index, data); }
  int GetItemRect(int index, LPRECT rect) const { return m_list.GetItemRect(index, rect); }
  UINT ItemFromPoint(CPoint point, BOOL& outside) const { return m_list.ItemFromPoint(point, outside); }
  int InitStorage(int items, UINT bytes) { return m_list.InitStorage(items, bytes); }
  DWORD GetLocale() const { return m_list.GetLocale(); }
  DWORD SetLocale(DWORD locale) { return m_list.SetLocale(locale); }
  int GetTopIndex() const { return m_list.GetTopIndex(); }
  int SetTopIndex(int index) { return m_list.SetTopIndex(index); }
  int DeleteString(UINT index) { return m_list.DeleteString(int(index)); }
  void ResetContent();
  int AddSeparator() { return m_list.AddString(m_list.SeparatorText()); }
  int InsertSeparator(int index) { return m_list.InsertString(index, m_list.SeparatorText()); }
  int DeleteSeparator(int index);
  BOOL IsSeparator(int index) const { return m_list.IsSeparator(index); }
  int EnableItem(int index, BOOL enable);
  int IsItemEnabled(int index) const { return m_list.IsItemEnabled(index); }
  BOOL IsItemSelectable(int index) const { return m_list.IsItemSelectable(index); }
  int GetItemHeight(int index) { return m_list.GetItemHeight(index); }
  int GetNextSel(int index) const { return m_list.GetNextSel(index); }
  int GetPrevSel(int index) const { return m_list.GetPrevSel(index); }
  int GetFowardSel(int index, int count) const;
  int GetBackSel(int index, int count) const;
  int GetTotalHeight() const { return m_list.GetTotalHeight(); }
  int SetItemHeight(int, UINT) { return -1; }
  void SetTabStops() { m_list.m_nTabStop = 8; }
  BOOL SetTabStops(const int& each) {
    m_list.m_nTabStop = each / 4;
    return TRUE;
  }
  BOOL SetTabStops(int, int*) { return FALSE; }
  BOOL SetTextFormat(UINT format);

  int GetCurSel() const { return m_list.GetCurSel(); }
  int SetCurSel(int index);
  int GetSel(int index) const { return m_list.GetSel(index); }
  int SetSel(int index, BOOL select = TRUE) { return m_list.SetSel(index, select); }
  int GetCaretIndex() const { return m_list.GetCaretIndex(); }
  int SetCaretIndex(int index, BOOL scroll = TRUE) { return m_list.SetCaretIndex(index, scroll); }
  int GetSelCount() const { return m_list.GetSelCount(); }
  int GetSelItems(int max, int* items) const { return m_list.GetSelItems(max, items); }
  int SelItemRange(BOOL select, int first, int last);
  void SetAnchorIndex(int index) { m_list.SetAnchorIndex(index); }
  int GetAnchorIndex() const { return m_list.GetAnchorIndex(); }

  COLORREF SetTextColor(int state, COLORREF color);
  COLORREF GetTextColor(int state) const { return state >= 0 && state < 4 ? m_list.m_clrText[state] : 0; }
  COLORREF SetBackgroundColor(int state, COLORREF color);
  COLORREF GetBackgroundColor(int state) const { return state >= 0 && state < 4 ? m_list.m_clrBk[state] : 0; }
  BOOL SetSelectEdgeColor(COLORREF topLeft, COLORREF bottomRight);
  BOOL SetClientEdgeColor(COLORREF outer[2], COLORREF inner[2]) { return m_painter.SetClientEdgeColor(outer, inner); }
  int GetBorderSize() { return m_painter.GetBorderSize(); }
  void SetIcon(CBitmap* icon, COLORREF transparent) {
    m_list.m_pIcon = icon;
    m_list.m_clrIconTransparent = transparent;
  }
  void SetDropDownMode() { m_scrollBar.SetDropDownMode(); }

  HWND GetListBox() const { return m_list.m_hWnd; }
  CKxUIListBoxChild& ListBox() { return m_list; }
  CKxUIScrollBar& ScrollBar() { return m_scrollBar; }
  int HitTest(CPoint point, UINT* where);
  BOOL IsFocused() const;
  BOOL IsInternalWindow(const CWnd* wnd) const;
  BOOL EnableWindow(BOOL enable = TRUE);

 protected:
  virtual void PreListBoxSelChange() {}
  BOOL CreateInternal();
  BOOL CreateCustomNCPainter();
  BOOL CreateListBox();
  BOOL CreateVScrollBar(DWORD style);
  void Notify(UINT code);

  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg void OnVScroll(UINT code, UINT pos, CWnd* bar);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg UINT OnGetDlgCode() { return UINT(DLGC_WANTARROWS); }
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnListBoxSelChange();
  afx_msg void OnListBoxDoubleClicked();
  afx_msg void OnListBoxSelCancel();
  afx_msg void OnListBoxSetFocus() { Notify(LBN_SETFOCUS); }
  afx_msg void OnListBoxKillFocus() { Notify(LBN_KILLFOCUS); }
  afx_msg void OnListBoxErrorSpace() { Notify(UINT(LBN_ERRSPACE)); }
  DECLARE_MESSAGE_MAP()

  DWORD m_dwStyle = 0;
  CKxUICustomNCPainter m_painter;
  CKxUIListBoxChild m_list;
  CKxUIScrollBar m_scrollBar;

 private:
  // Forwards a mouse message to the scroll bar while it is shown.
  void ToScrollBar(UINT message, UINT flags, CPoint point);
};
