// The skinned report list and its header.
//
// CKxUIHeaderCtrl draws a 22-pixel header from the skin with one sort mark and sends its own
// HDN_ITEMCLICKW. CKxUIListCtrl draws every item itself through custom draw (dark rows, stripes in
// report view, selection colours by focus and enabled state, a selection-frame and a drop-down mode,
// skin check boxes) and lets a derived class recolour single items (CustomizeColor); its border and
// scroll bars come from an embedded non-client painter. CKxUIListCtrlEx asks a derived class for the
// texts and images of callback items and adds selection and column-sizing helpers.
#pragma once

#include "KxUICustomNCPainter.h"
#include "KxUIImage.h"
#include "ui/mfc_controls.h"

// The scoped owner of an array made with new[].
template <class T>
class AutoArray {
 public:
  explicit AutoArray(T* array = nullptr) : m_pArray(array) {}
  virtual ~AutoArray() { delete[] m_pArray; }
  AutoArray(const AutoArray&) = delete;
  AutoArray& operator=(const AutoArray&) = delete;
  T* Get() const { return m_pArray; }
  operator T*() const { return m_pArray; }

 private:
  T* m_pArray;
};

// Shared by the skinned list and tree: the grey client and static edges of their border.
void KxSetDarkControlEdges(CKxUICustomNCPainter& painter);

// Stores a colour of an indexed table; false (and nothing stored) for an index outside it.
template <size_t N>
bool KxStoreColor(COLORREF (&table)[N], int index, COLORREF color, COLORREF& previous) {
  if (index < 0 || size_t(index) >= N) return false;
  previous = table[index];
  table[index] = color;
  return true;
}

class CKxUIHeaderCtrl : public CHeaderCtrl {
  DECLARE_DYNAMIC(CKxUIHeaderCtrl)
 public:
  // 0 shows the down mark, any other value the up mark; -1 clears the mark.
  enum _SortType { SORT_NONE = -1, SORT_DOWN = 0, SORT_UP = 1 };
  static constexpr int kHeight = 22;

  CKxUIHeaderCtrl();
  ~CKxUIHeaderCtrl() override;
  // -1 as the type clears the mark and keeps the stored type.
  BOOL SetSortMark(int column, _SortType type);
  BOOL GetSortMark(int& column, _SortType& type);
  void PreSubclassWindow() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg LRESULT OnHdmLayout(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void SetUpLook();
  void InvalidateItem(int item);

  CBitmap m_bmpSortUp;
  CBitmap m_bmpSortDown;
  int m_nSortColumn = -1;
  _SortType m_sortType = SORT_NONE;
  int m_nPressedColumn = -1;

  static CStaticBitmapEx m_img_c, m_img_l, m_img_r;
  static CDC m_dcCompatibleDC_c, m_dcCompatibleDC_l, m_dcCompatibleDC_r;
  static CStaticImageListEx m_imlSortMarkImageListUp, m_imlSortMarkImageListDown;
  static int m_nInstances;
};

class CKxUIListCtrl : public CListCtrl {
 public:
  static constexpr LPARAM kPlaceholderData = 0xFFFF;

  CKxUIListCtrl();
  ~CKxUIListCtrl() override;

  // Text colours: 0 normal, 1 selected with focus, 2 selected without focus, 3 disabled list.
  COLORREF SetTextColor(int index, COLORREF color);
  COLORREF GetTextColor(int index) const;
  // Backgrounds: 0 normal, 1 selected with focus, 2 selected without focus, 3 unused, 4 odd rows.
  COLORREF SetBackgroundColor(int index, COLORREF color);
  COLORREF GetBackgroundColor(int index) const;
  BOOL SetSortMark(int column, CKxUIHeaderCtrl::_SortType type);
  BOOL GetSortMark(int& column, CKxUIHeaderCtrl::_SortType& type);
  // The header once the list's header window is attached to the embedded one; null before.
  CKxUIHeaderCtrl* GetHeaderCtrl();
  int GetColumnCount() const;
  void SetSelectDraw(BOOL draw) { m_bSelectDraw = draw; }
  BOOL GetSelectDraw() const { return m_bSelectDraw; }
  void EnableSelectFrame(BOOL enable);
  void SetReportViewMargins(unsigned leftMargin, unsigned imageGap);
  void SetDropDownMode() { m_bDropDownMode = TRUE; }
  // Only raises the length of the buffer item texts are read into.
  void SetMaxTextLength(unsigned length);
  unsigned GetMaxTextLength() const { return m_nMaxTextLength; }
  BOOL SetRoundRectMode(BOOL) { return TRUE; }
  BOOL SetActiveBorderMode(BOOL mode) { return m_ncPainter.SetActiveBorderMode(mode); }
  void RecalcLayout();
  virtual CImageList* SetImageList(CImageList* list, int kind);
  void SetNormalImageList(CImageList* list, CImageList* oddRowList, int kind);
  void SetSelectedImageList(CImageList* focused, CImageList* unfocused, int);
  virtual void CustomizeColor(const LVITEMW& item, COLORREF& text, COLORREF& background) const;
  virtual BOOL DrawViewItem(NMLVCUSTOMDRAW* draw);
  virtual DWORD SetExtendedStyle(DWORD style);
  void PreSubclassWindow() override;
  BOOL HasPlaceholder() const { return m_bPlaceholder; }
  int GetRowHeight() const { return m_nRowHeight; }

 protected:
  // The rectangles one item is drawn in, and its colours.
  struct ItemDraw {
    CDC* dc;
    LVITEMW item;
    CRect bounds, icon, label;
    COLORREF text, background;
  };
  void DrawIconViewItem(ItemDraw& d);
  void DrawSmallIconViewItem(ItemDraw& d);
  void DrawListViewItem(ItemDraw& d) { DrawSmallIconViewItem(d); }
  void DrawDropDownViewItem(ItemDraw& d);
  void DrawReportViewItem(ItemDraw& d);
  BOOL SetDefaultColor();
  BOOL SubclassHeaderCtrl();
  // Moves the top of a report row below the header; FALSE when the row lies wholly under it.
  BOOL AdjustHeaderArea(CRect& bounds);
  CImageList* GetImageListEx(const LVITEMW& item);
  int GetItemCountIncludeDummy();
  BOOL IsReportView() const { return (GetStyle() & LVS_TYPEMASK) == LVS_REPORT; }

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg UINT OnGetDlgCode();
  afx_msg void OnStyleChanged(int which, STYLESTRUCT* style);
  afx_msg void CustumDraw(NMHDR* header, LRESULT* result);
  afx_msg LRESULT GetItemCountWithoutDummy(WPARAM, LPARAM);
  afx_msg LRESULT OnDeleteItem(WPARAM item, LPARAM);
  afx_msg LRESULT OnDeleteAllItems(WPARAM, LPARAM);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  DECLARE_MESSAGE_MAP()

  CKxUIHeaderCtrl m_header;
  CKxUICustomNCPainter m_ncPainter;
  BOOL m_bDropDownMode = FALSE;
  BOOL m_bSelectFrame = FALSE;
  COLORREF m_clrText[4] = {};
  COLORREF m_clrBackground[5] = {};
  unsigned m_nLeftMargin = 0;
  unsigned m_nImageGap = 0;
  CBrush m_brushBackground;
  int m_nRowHeight = 0;
  BOOL m_bSelectDraw = TRUE;
  BOOL m_bInitialized = FALSE;
  CImageList* m_pAlternateImageList = nullptr;
  CImageList* m_pSelectedImageList[2] = {};
  // Checked-enabled, checked-disabled, unchecked-enabled, unchecked-disabled.
  CImageList* m_pCheckImageList[4] = {};
  CImageList m_placeholderImageList;
  bool m_bPlaceholder = false;
  unsigned m_nMaxTextLength = 512;
};

class CKxUIListCtrlEx : public CKxUIListCtrl {
  DECLARE_DYNAMIC(CKxUIListCtrlEx)
 public:
  static constexpr int kLimitText = 100;

  CKxUIListCtrlEx() = default;
  ~CKxUIListCtrlEx() override = default;
  virtual CString OnNeedText(void* itemData, int subItem) const;
  virtual int OnNeedImage(void* itemData, int subItem) const;
  // A text longer than 100 characters becomes its first 100 followed by "...".
  void LimitText(CString& text) const;
  int GetSelectedItem() const;
  BOOL IsSelected(int item) const;
  void SingleSelect(int item);
  void Select(int item, BOOL select);
  // One column, or every column for a negative one, as wide as its content or its title (10 at least).
  void AutoSizeColumns(int column = -1);
  void PreSubclassWindow() override;

 protected:
  afx_msg void OnLvnGetdispinfo(NMHDR* header, LRESULT* result);
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  DECLARE_MESSAGE_MAP()
};

// Ctrl+Page Down / Ctrl+Page Up in a dialog: a press into the next or previous tab of the first tab
// control under the dialog's top-level window; true when the key was used.
bool ProcessTabSwitchKey(HWND window, const MSG* message);

// The first descendant (in EnumChildWindows order) whose class name is exactly `className`; null
// when there is none.
HWND KxFindChildWindowByClass(HWND parent, LPCWSTR className);
