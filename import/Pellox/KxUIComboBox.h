// The skinned combo box, assembled from library windows: the control itself (the button face and,
// for the drop-down-list style, the selected text), a CKxUIEdit for the editable styles and a
// CKxUIComboBoxList, a skinned list box that is a pop-up below (or above) the control or, for the
// simple style, a child beside it. It offers the combo box's programming interface and sends the
// standard CBN_ notifications. The pop-up list holds the mouse capture while it is open; every way
// of closing it lets the capture go.
#pragma once

#include "KxUIEdit.h"
#include "KxUIListBox.h"

// 0: 24 pixels high, button bitmaps 5120-5123 (24 x 24); 1: 28 high, 5124-5127 (26 x 26).
enum KX_COMBOBOX_SIZE : int { KX_COMBOBOX_SIZE_0 = 0, KX_COMBOBOX_SIZE_1 = 1 };
enum KX_CONTROL_STATUS : int { KX_STATUS_DISABLED = 0, KX_STATUS_HOVER = 1, KX_STATUS_PRESSED = 2, KX_STATUS_NORMAL = 3 };

class CKxUIComboBox;

class CKxUIComboBoxList : public CKxUIListBox {
 public:
  CKxUIComboBoxList() = default;
  ~CKxUIComboBoxList() override = default;
  void SetOwnerCombo(CKxUIComboBox* combo) { m_pCombo = combo; }
  void SetDropDown(BOOL dropDown) { m_bDropDown = dropDown; }
  BOOL IsDropDown() const { return m_bDropDown; }

 protected:
  void PreListBoxSelChange() override;
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnSetFocus(CWnd* old);
  DECLARE_MESSAGE_MAP()

  BOOL m_bDropDown = FALSE;
  CKxUIComboBox* m_pCombo = nullptr;
  int m_nLastHot = -1;
  CPoint m_lastMouse{-1, -1};
};

class CKxUIComboBox : public CWnd {
  DECLARE_DYNAMIC(CKxUIComboBox)
  friend class CKxUIComboBoxList;

 public:
  enum ItemState : int { STATE_DISABLED = 0, STATE_HOVER = 1, STATE_PRESSED = 2, STATE_NORMAL = 3, STATE_FOCUSED = 4,
                         STATE_5 = 5, STATUS_NUMBER = 6 };
  static constexpr UINT kEditId = 20000;
  static constexpr UINT kSimpleListId = 20001;
  // The focus entered the list (the list sends the second one).
  static constexpr UINT kEditSetFocusMessage = 0x957C;
  static constexpr UINT kListSetFocusMessage = 0x957D;

  CKxUIComboBox() = default;
  ~CKxUIComboBox() override;
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, KX_COMBOBOX_SIZE size = KX_COMBOBOX_SIZE_0);
  using CWnd::CreateEx;
  BOOL CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id, KX_COMBOBOX_SIZE size);
  // Takes the place (and the tab order) of the dialog's combo box of that id.
  virtual BOOL SubclassDlgItem(UINT id, CWnd* parent, KX_COMBOBOX_SIZE size = KX_COMBOBOX_SIZE_0);
  void SizeInitialize(int x, int y, int cx, int cy);
  BOOL PreTranslateMessage(MSG* msg) override;

  int GetCount() const { return m_list.GetCount(); }
  int GetCurSel() const { return m_list.GetCurSel(); }
  int SetCurSel(int index);
  DWORD_PTR GetItemData(int index) const { return m_list.GetItemData(index); }
  void* GetItemDataPtr(int index) const { return m_list.GetItemDataPtr(index); }
  int SetItemData(int index, DWORD_PTR data) { return m_list.SetItemData(index, data); }
  int SetItemDataPtr(int index, void* data) { return m_list.SetItemDataPtr(index, data); }
  int GetTopIndex() const { return m_list.GetTopIndex(); }
  int SetTopIndex(int index) { return m_list.SetTopIndex(index); }
  int GetLBText(int index, LPWSTR buffer) const { return m_list.GetText(index, buffer); }
  void GetLBText(int index, CString& text) const { m_list.GetText(index, text); }
  int GetLBTextLen(int index) const { return m_list.GetTextLen(index); }
  DWORD GetLocale() const { return m_list.GetLocale(); }
  DWORD SetLocale(DWORD locale) { return m_list.SetLocale(locale); }
  int InitStorage(int items, UINT bytes) { return m_list.InitStorage(items, bytes); }
  int AddString(LPCWSTR text) { return m_list.AddString(text); }
  int InsertString(int index, LPCWSTR text) { return m_list.InsertString(index, text); }
  int Dir(UINT attributes, LPCWSTR wildcard) { return m_list.Dir(attributes, wildcard); }
  int FindString(int start, LPCWSTR text) const { return m_list.FindString(start, text); }
  int FindStringExact(int start, LPCWSTR text) const { return m_list.FindStringExact(start, text); }
  int SelectString(int start, LPCWSTR text);
  int DeleteString(UINT index);
  int ModifyString(int index, LPCWSTR text);
  void ResetContent();
  BOOL EnableItem(int index, BOOL enable);
  int IsItemEnabled(int index) const { return m_list.IsItemEnabled(index); }
  int AddSeparator() { return m_list.AddSeparator(); }
  int InsertSeparator(int index) { return m_list.InsertSeparator(index); }
  int DeleteSeparator(int index) { return m_list.DeleteSeparator(index); }
  BOOL IsSeparator(int index) const { return m_list.IsSeparator(index); }
  int GetItemHeight(int index) { return m_list.GetItemHeight(index); }
  int SetItemHeight(int, UINT) { return -1; }
  int SetExtendedUI(BOOL = TRUE) { return -1; }
  int GetExtendedUI() const { return -1; }
  int GetHorizontalExtent() const { return -1; }
  void SetHorizontalExtent(UINT) {}
  HWND GetRealListBox() const { return m_list.GetListBox(); }
  CKxUIComboBoxList& ListPart() { return m_list; }

  void SetWindowTextW(LPCWSTR text);
  void SetWindowText(LPCWSTR text) { SetWindowTextW(text); }
  int GetWindowTextW(LPWSTR buffer, int size) const;
  void GetWindowTextW(CString& text) const;
  void GetWindowText(CString& text) const { GetWindowTextW(text); }
  DWORD GetEditSel() const;
  BOOL SetEditSel(int start, int end);
  BOOL LimitText(int chars);
  void Clear() { EditMessage(WM_CLEAR); }
  void Copy() { EditMessage(WM_COPY); }
  void Cut() { EditMessage(WM_CUT); }
  void Paste() { EditMessage(WM_PASTE); }
  CEdit* GetEditCtrl() { return &m_edit; }

  void ShowDropDown(BOOL show = TRUE);
  BOOL GetDroppedState() const { return m_list.m_hWnd && m_list.IsWindowVisible(); }
  void GetDroppedControlRect(RECT* rect) const;
  virtual CRect GetDroppedRect();
  void SetDroppedHeight(int height) { m_nDroppedHeight = height; }
  int SetDroppedWidth(UINT width) { return m_nDroppedWidth = int(width); }
  int GetDroppedWidth() const { return m_nDroppedWidth; }
  void SetListBoxDirection(BOOL up) { m_bDropUp = up; }

  COLORREF SetTextColor(int state, COLORREF color);
  COLORREF SetBackgroundColor(int state, COLORREF color);
  COLORREF GetTextColor(int state) const { return m_clrText[state]; }
  COLORREF GetBackgroundColor(int state) const { return m_clrBk[state]; }
  void SetComboBoxIcon(CBitmap* icon, COLORREF transparent);
  ItemState GetState() const { return m_state; }
  KX_CONTROL_STATUS GetSBStatus() const;
  BOOL IsFocused() const;
  BOOL IsDropDownMode() const { return ComboStyle() == CBS_DROPDOWN || ComboStyle() == CBS_DROPDOWNLIST; }
  BOOL IsInternalWindow(const CWnd* wnd) const;
  BOOL ButtonHitTest(const CPoint* point) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  static int HeightOf(KX_COMBOBOX_SIZE size) { return size == KX_COMBOBOX_SIZE_1 ? 28 : 24; }

 protected:
  virtual void DrawButtonBmp(CDC* dc);
  virtual void DrawPullDownButtonBmp(CDC* dc);
  virtual void DrawIcon(CDC* dc);
  virtual void DrawTextW(CDC* dc);
  virtual void DrawPullDownText(CDC* dc);
  virtual BOOL PreKeyDown(MSG* msg);
  virtual void SendComboBoxMessage(UINT code);

  DWORD ComboStyle() const { return m_dwStyle & 0xF; }
  BOOL HasEdit() const { return m_edit.m_hWnd != nullptr; }
  void SetWindowTextDirect(LPCWSTR text);
  void DisplayedText(CString& text) const;
  void InternalSetCurSel(int index);
  void SetEditAllSel();
  void ShowComboList();
  // Hides the pop-up list; the mouse capture goes with it.
  void HideList();
  void OnShowComboList(BOOL show);
  void OnListLButtonDblClk() { SendComboBoxMessage(CBN_DBLCLK); }
  void OnListSelEndOk();
  void OnListSelEndCancel();
  // The list back to the last committed selection.
  void RestoreSavedSel();
  void SetState(ItemState state);
  void SetDefaultColor();
  BOOL CreateButton();
  BOOL CreateEditBox();
  BOOL CreateList();
  LRESULT EditMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void DrawFocus(CDC* dc, const CRect& client);
  // The control's own text (no edit) in its state's colour, between the insets.
  void DrawOwnText(CDC* dc, int leftInset, int rightInset);

  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg void OnPaint();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnSysKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg UINT OnGetDlgCode();
  afx_msg void OnEnable(BOOL enable);
  afx_msg void OnEditBoxChanged();
  afx_msg void OnEditBoxUpdate();
  afx_msg LRESULT OnEditBoxSetFocus(WPARAM wParam, LPARAM lParam);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  DWORD m_dwStyle = 0;
  HCURSOR m_hCursor = nullptr;
  int m_nButtonWidth = 0;
  int m_nButtonHeight = 0;
  BOOL m_bPressed = FALSE;
  BOOL m_bInternalSel = FALSE;
  int m_nSavedSel = -1;
  int m_nDroppedHeight = 300;
  int m_nDroppedWidth = 0;
  BOOL m_bTracking = FALSE;
  KX_COMBOBOX_SIZE m_size = KX_COMBOBOX_SIZE_0;
  ItemState m_state = STATE_NORMAL;
  CDC m_memDC;
  CBitmap m_memBitmap;
  CKxUICustomNCPainter m_painter;
  CKxUIEdit m_edit;
  CKxUIComboBoxList m_list;
  COLORREF m_clrText[STATUS_NUMBER] = {};
  COLORREF m_clrBk[STATUS_NUMBER] = {};
  CBrush m_bkBrush[STATUS_NUMBER];
  BOOL m_bDropUp = FALSE;
  CBitmap* m_pIcon = nullptr;
  COLORREF m_clrIconTransparent = 0;
};
