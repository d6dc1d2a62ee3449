// The framework's control classes over the controls module: each a CWnd of its window class with
// the class's messages as members. Owner-drawn items come back to the control's own object (the
// parent reflects WM_DRAWITEM, WM_MEASUREITEM, WM_COMPAREITEM and WM_DELETEITEM to it).
#pragma once

#include <algorithm>

#include "ui/controls.h"

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  using CWnd::Create;
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_BUTTONW, text, style, rect, parent, id);
  }
  int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, WPARAM(check)); }
  UINT GetState() const { return UINT(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL pushed) { SendMessage(BM_SETSTATE, WPARAM(pushed)); }
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  HICON SetIcon(HICON icon) { return HICON(SendMessage(BM_SETIMAGE, IMAGE_ICON, LPARAM(icon))); }
  HICON GetIcon() const { return HICON(SendMessage(BM_GETIMAGE, IMAGE_ICON)); }
  HBITMAP SetBitmap(HBITMAP bitmap) { return HBITMAP(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, LPARAM(bitmap))); }
  HBITMAP GetBitmap() const { return HBITMAP(SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
  // An owner-drawn button draws itself here.
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  using CWnd::Create;
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
    return CWnd::Create(WC_STATICW, text, style, rect, parent, id);
  }
  HICON SetIcon(HICON icon) { return HICON(SendMessage(STM_SETICON, WPARAM(icon))); }
  HICON GetIcon() const { return HICON(SendMessage(STM_GETICON)); }
  HBITMAP SetBitmap(HBITMAP bitmap) { return HBITMAP(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, LPARAM(bitmap))); }
  HBITMAP GetBitmap() const { return HBITMAP(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_EDITW, nullptr, style, rect, parent, id);
  }
  void GetSel(int& start, int& end) const {
    DWORD s = 0, e = 0;
    SendMessage(EM_GETSEL, WPARAM(&s), LPARAM(&e));
    start = int(s);
    end = int(e);
  }
  DWORD GetSel() const { return DWORD(SendMessage(EM_GETSEL)); }
  void SetSel(int start, int end, BOOL noScroll = FALSE) {
    SendMessage(EM_SETSEL, WPARAM(start), LPARAM(end));
    if (!noScroll) SendMessage(EM_SCROLLCARET);
  }
  void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE) { SendMessage(EM_REPLACESEL, canUndo, LPARAM(text)); }
  void LimitText(int chars = 0) { SendMessage(EM_LIMITTEXT, WPARAM(chars)); }
  void SetLimitText(UINT chars) { SendMessage(EM_SETLIMITTEXT, chars); }
  UINT GetLimitText() const { return UINT(SendMessage(EM_GETLIMITTEXT)); }
  int GetLineCount() const { return int(SendMessage(EM_GETLINECOUNT)); }
  int LineIndex(int line = -1) const { return int(SendMessage(EM_LINEINDEX, WPARAM(line))); }
  int LineLength(int charIndex = -1) const { return int(SendMessage(EM_LINELENGTH, WPARAM(charIndex))); }
  int LineFromChar(int charIndex = -1) const { return int(SendMessage(EM_LINEFROMCHAR, WPARAM(charIndex))); }
  // Copies at most `max` characters of the line, with no terminator, as EM_GETLINE does.
  int GetLine(int line, LPWSTR buffer, int max) const {
    if (max <= 0) return 0;
    *reinterpret_cast<WORD*>(buffer) = WORD(std::min(max, 0xFFFF));
    return int(SendMessage(EM_GETLINE, WPARAM(line), LPARAM(buffer)));
  }
  int GetFirstVisibleLine() const { return int(SendMessage(EM_GETFIRSTVISIBLELINE)); }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return BOOL(SendMessage(EM_SETREADONLY, readOnly)); }
  WCHAR GetPasswordChar() const { return WCHAR(SendMessage(EM_GETPASSWORDCHAR)); }
  void SetPasswordChar(WCHAR ch) { SendMessage(EM_SETPASSWORDCHAR, ch); }
  DWORD GetMargins() const { return DWORD(SendMessage(EM_GETMARGINS)); }
  void SetMargins(UINT left, UINT right) {
    SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(int(left), int(right)));
  }
  BOOL GetModify() const { return BOOL(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
  void Clear() { SendMessage(WM_CLEAR); }
};

class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_LISTBOXW, nullptr, style, rect, parent, id);
  }
  int AddString(LPCWSTR item) { return int(SendMessage(LB_ADDSTRING, 0, LPARAM(item))); }
  int InsertString(int index, LPCWSTR item) { return int(SendMessage(LB_INSERTSTRING, WPARAM(index), LPARAM(item))); }
  int DeleteString(UINT index) { return int(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return int(SendMessage(LB_GETCOUNT)); }
  int GetText(int index, LPWSTR buffer) const { return int(SendMessage(LB_GETTEXT, WPARAM(index), LPARAM(buffer))); }
  void GetText(int index, CString& text) const;
  int GetTextLen(int index) const { return int(SendMessage(LB_GETTEXTLEN, WPARAM(index))); }
  DWORD_PTR GetItemData(int index) const { return DWORD_PTR(SendMessage(LB_GETITEMDATA, WPARAM(index))); }
  int SetItemData(int index, DWORD_PTR data) { return int(SendMessage(LB_SETITEMDATA, WPARAM(index), LPARAM(data))); }
  void* GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
  int SetItemDataPtr(int index, void* data) { return SetItemData(index, DWORD_PTR(data)); }
  int GetItemRect(int index, LPRECT rect) const { return int(SendMessage(LB_GETITEMRECT, WPARAM(index), LPARAM(rect))); }
  int GetItemHeight(int index) const { return int(SendMessage(LB_GETITEMHEIGHT, WPARAM(index))); }
  int SetItemHeight(int index, UINT height) { return int(SendMessage(LB_SETITEMHEIGHT, WPARAM(index), MAKELPARAM(int(height), 0))); }
  // The item nearest the point; `outside` tells whether the point is beyond the items.
  UINT ItemFromPoint(CPoint pt, BOOL& outside) const {
    const LRESULT r = SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y));
    outside = HIWORD(r);
    return LOWORD(r);
  }
  int GetCurSel() const { return int(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int select) { return int(SendMessage(LB_SETCURSEL, WPARAM(select))); }
  int GetSel(int index) const { return int(SendMessage(LB_GETSEL, WPARAM(index))); }
  int SetSel(int index, BOOL select = TRUE) { return int(SendMessage(LB_SETSEL, select, LPARAM(index))); }
  int GetCaretIndex() const { return int(SendMessage(LB_GETCARETINDEX)); }
  int SetCaretIndex(int index, BOOL scroll = TRUE) { return int(SendMessage(LB_SETCARETINDEX, WPARAM(index), !scroll)); }
  int GetSelCount() const { return int(SendMessage(LB_GETSELCOUNT)); }
  int GetSelItems(int max, LPINT items) const { return int(SendMessage(LB_GETSELITEMS, WPARAM(max), LPARAM(items))); }
  int SelItemRange(BOOL select, int first, int last) {
    return int(SendMessage(LB_SELITEMRANGE, select, MAKELPARAM(first, last)));
  }
  int GetAnchorIndex() const { return int(SendMessage(LB_GETANCHORINDEX)); }
  void SetAnchorIndex(int index) { SendMessage(LB_SETANCHORINDEX, WPARAM(index)); }
  int GetTopIndex() const { return int(SendMessage(LB_GETTOPINDEX)); }
  int SetTopIndex(int index) { return int(SendMessage(LB_SETTOPINDEX, WPARAM(index))); }
  int FindString(int start, LPCWSTR item) const { return int(SendMessage(LB_FINDSTRING, WPARAM(start), LPARAM(item))); }
  int FindStringExact(int start, LPCWSTR item) const {
    return int(SendMessage(LB_FINDSTRINGEXACT, WPARAM(start), LPARAM(item)));
  }
  int SelectString(int start, LPCWSTR item) { return int(SendMessage(LB_SELECTSTRING, WPARAM(start), LPARAM(item))); }
  int Dir(UINT attributes, LPCWSTR wildcard) { return int(SendMessage(LB_DIR, attributes, LPARAM(wildcard))); }
  int InitStorage(int items, UINT bytes) { return int(SendMessage(LB_INITSTORAGE, WPARAM(items), LPARAM(bytes))); }
  DWORD GetLocale() const { return DWORD(SendMessage(LB_GETLOCALE)); }
  DWORD SetLocale(DWORD locale) { return DWORD(SendMessage(LB_SETLOCALE, locale)); }

  // Owner-drawn lists: the items' drawing, heights, order and release.
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
  virtual int CompareItem(COMPAREITEMSTRUCT*) { return 0; }
  virtual void DeleteItem(DELETEITEMSTRUCT*) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_COMBOBOXW, nullptr, style, rect, parent, id);
  }
  int AddString(LPCWSTR item) { return int(SendMessage(CB_ADDSTRING, 0, LPARAM(item))); }
  int InsertString(int index, LPCWSTR item) { return int(SendMessage(CB_INSERTSTRING, WPARAM(index), LPARAM(item))); }
  int DeleteString(UINT index) { return int(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return int(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return int(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int select) { return int(SendMessage(CB_SETCURSEL, WPARAM(select))); }
  int GetLBText(int index, LPWSTR buffer) const { return int(SendMessage(CB_GETLBTEXT, WPARAM(index), LPARAM(buffer))); }
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const { return int(SendMessage(CB_GETLBTEXTLEN, WPARAM(index))); }
  int FindString(int start, LPCWSTR item) const { return int(SendMessage(CB_FINDSTRING, WPARAM(start), LPARAM(item))); }
  int FindStringExact(int start, LPCWSTR item) const {
    return int(SendMessage(CB_FINDSTRINGEXACT, WPARAM(start), LPARAM(item)));
  }
  int SelectString(int start, LPCWSTR item) { return int(SendMessage(CB_SELECTSTRING, WPARAM(start), LPARAM(item))); }
  DWORD_PTR GetItemData(int index) const { return DWORD_PTR(SendMessage(CB_GETITEMDATA, WPARAM(index))); }
  int SetItemData(int index, DWORD_PTR data) { return int(SendMessage(CB_SETITEMDATA, WPARAM(index), LPARAM(data))); }
};

class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_SCROLLBARW, nullptr, style, rect, parent, id);
  }
  int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
  int SetScrollPos(int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, pos, redraw); }
  void GetScrollRange(LPINT minPos, LPINT maxPos) const { ::GetScrollRange(m_hWnd, SB_CTL, minPos, maxPos); }
  void SetScrollRange(int minPos, int maxPos, BOOL redraw = TRUE) { ::SetScrollRange(m_hWnd, SB_CTL, minPos, maxPos, redraw); }
  BOOL SetScrollInfo(SCROLLINFO* info, BOOL redraw = TRUE) {
    if (!info || !::IsWindow(m_hWnd)) return FALSE;
    ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw);
    return TRUE;
  }
  BOOL GetScrollInfo(SCROLLINFO* info, UINT mask = SIF_ALL) const {
    info->cbSize = sizeof(SCROLLINFO);
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, SB_CTL, info);
  }
  // The largest position: the range's end less the page.
  int GetScrollLimit() const {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE};
    ::GetScrollInfo(m_hWnd, SB_CTL, &si);
    return si.nMax - std::max<int>(int(si.nPage) - 1, 0);
  }
  void ShowScrollBar(BOOL show = TRUE) { ::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE); }
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(PROGRESS_CLASSW, nullptr, style, rect, parent, id);
  }
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
  void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, WPARAM(lower), LPARAM(upper)); }
  void GetRange(int& lower, int& upper) const {
    PBRANGE r{};
    SendMessage(PBM_GETRANGE, TRUE, LPARAM(&r));
    lower = r.iLow;
    upper = r.iHigh;
  }
  int GetPos() const { return int(SendMessage(PBM_GETPOS)); }
  int SetPos(int pos) { return int(SendMessage(PBM_SETPOS, WPARAM(pos))); }
  int OffsetPos(int delta) { return int(SendMessage(PBM_DELTAPOS, WPARAM(delta))); }
  int SetStep(int step) { return int(SendMessage(PBM_SETSTEP, WPARAM(step))); }
  int StepIt() { return int(SendMessage(PBM_STEPIT)); }
  COLORREF SetBarColor(COLORREF color) { return COLORREF(SendMessage(PBM_SETBARCOLOR, 0, LPARAM(color))); }
  COLORREF SetBkColor(COLORREF color) { return COLORREF(SendMessage(PBM_SETBKCOLOR, 0, LPARAM(color))); }
};

class CHeaderCtrl : public CWnd {
  DECLARE_DYNAMIC(CHeaderCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_HEADERW, nullptr, style, rect, parent, id);
  }
  int GetItemCount() const { return int(SendMessage(HDM_GETITEMCOUNT)); }
  int InsertItem(int pos, HDITEMW* item) { return int(SendMessage(HDM_INSERTITEMW, WPARAM(pos), LPARAM(item))); }
  BOOL DeleteItem(int pos) { return BOOL(SendMessage(HDM_DELETEITEM, WPARAM(pos))); }
  BOOL GetItem(int pos, HDITEMW* item) const { return BOOL(SendMessage(HDM_GETITEMW, WPARAM(pos), LPARAM(item))); }
  BOOL SetItem(int pos, HDITEMW* item) { return BOOL(SendMessage(HDM_SETITEMW, WPARAM(pos), LPARAM(item))); }
  BOOL GetItemRect(int index, LPRECT rect) const { return BOOL(SendMessage(HDM_GETITEMRECT, WPARAM(index), LPARAM(rect))); }
  int HitTest(HDHITTESTINFO* info) { return int(SendMessage(HDM_HITTEST, 0, LPARAM(info))); }
  BOOL Layout(HDLAYOUT* layout) { return BOOL(SendMessage(HDM_LAYOUT, 0, LPARAM(layout))); }
  int OrderToIndex(int order) const { return int(SendMessage(HDM_ORDERTOINDEX, WPARAM(order))); }
};

class CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_LISTVIEWW, nullptr, style, rect, parent, id);
  }
  // Columns.
  int InsertColumn(int col, const LVCOLUMNW* column) { return int(SendMessage(LVM_INSERTCOLUMNW, WPARAM(col), LPARAM(column))); }
  int InsertColumn(int col, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1) {
    LVCOLUMNW c{LVCF_TEXT | LVCF_FMT, format, 0, const_cast<LPWSTR>(heading)};
    if (width != -1) c.mask |= LVCF_WIDTH, c.cx = width;
    if (subItem != -1) c.mask |= LVCF_SUBITEM, c.iSubItem = subItem;
    return InsertColumn(col, &c);
  }
  BOOL GetColumn(int col, LVCOLUMNW* column) const { return BOOL(SendMessage(LVM_GETCOLUMNW, WPARAM(col), LPARAM(column))); }
  BOOL SetColumn(int col, const LVCOLUMNW* column) { return BOOL(SendMessage(LVM_SETCOLUMNW, WPARAM(col), LPARAM(column))); }
  int GetColumnWidth(int col) const { return int(SendMessage(LVM_GETCOLUMNWIDTH, WPARAM(col))); }
  BOOL SetColumnWidth(int col, int width) { return BOOL(SendMessage(LVM_SETCOLUMNWIDTH, WPARAM(col), MAKELPARAM(width, 0))); }
  // The list's header, through an object of the list's own that does not own the window.
  CHeaderCtrl* GetHeaderCtrl() const {
    m_header.m_hWnd = HWND(SendMessage(LVM_GETHEADER));
    return &m_header;
  }
  ~CListCtrl() override { m_header.m_hWnd = nullptr; }
  // Items.
  int InsertItem(const LVITEMW* item) { return int(SendMessage(LVM_INSERTITEMW, 0, LPARAM(item))); }
  int InsertItem(int index, LPCWSTR text) {
    LVITEMW item{LVIF_TEXT, index, 0, 0, 0, const_cast<LPWSTR>(text)};
    return InsertItem(&item);
  }
  int InsertItem(int index, LPCWSTR text, int image) {
    LVITEMW item{LVIF_TEXT | LVIF_IMAGE, index, 0, 0, 0, const_cast<LPWSTR>(text)};
    item.iImage = image;
    return InsertItem(&item);
  }
  BOOL DeleteItem(int index) { return BOOL(SendMessage(LVM_DELETEITEM, WPARAM(index))); }
  BOOL DeleteAllItems() { return BOOL(SendMessage(LVM_DELETEALLITEMS)); }
  BOOL GetItem(LVITEMW* item) const { return BOOL(SendMessage(LVM_GETITEMW, 0, LPARAM(item))); }
  BOOL SetItem(const LVITEMW* item) { return BOOL(SendMessage(LVM_SETITEMW, 0, LPARAM(item))); }
  BOOL SetItemText(int index, int sub, LPCWSTR text) {
    LVITEMW item{LVIF_TEXT, index, sub, 0, 0, const_cast<LPWSTR>(text)};
    return BOOL(SendMessage(LVM_SETITEMTEXTW, WPARAM(index), LPARAM(&item)));
  }
  CString GetItemText(int index, int sub) const;
  UINT GetItemState(int index, UINT mask) const { return UINT(SendMessage(LVM_GETITEMSTATE, WPARAM(index), LPARAM(mask))); }
  BOOL SetItemState(int index, UINT state, UINT mask) {
    LVITEMW item{0, index, 0, state, mask};
    return BOOL(SendMessage(LVM_SETITEMSTATE, WPARAM(index), LPARAM(&item)));
  }
  DWORD_PTR GetItemData(int index) const {
    LVITEMW item{LVIF_PARAM, index};
    return GetItem(&item) ? DWORD_PTR(item.lParam) : 0;
  }
  BOOL SetItemData(int index, DWORD_PTR data) {
    LVITEMW item{LVIF_PARAM, index};
    item.lParam = LPARAM(data);
    return SetItem(&item);
  }
  BOOL GetCheck(int index) const { return GetItemState(index, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2); }
  BOOL SetCheck(int index, BOOL check = TRUE) {
    return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
  }
  int GetItemCount() const { return int(SendMessage(LVM_GETITEMCOUNT)); }
  void SetItemCount(int count) { SendMessage(LVM_SETITEMCOUNT, WPARAM(count)); }
  BOOL SetItemCountEx(int count, DWORD flags = 0) { return BOOL(SendMessage(LVM_SETITEMCOUNT, WPARAM(count), LPARAM(flags))); }
  BOOL SetCallbackMask(UINT mask) { return BOOL(SendMessage(LVM_SETCALLBACKMASK, WPARAM(mask), 0)); }
  int GetNextItem(int index, int flags) const { return int(SendMessage(LVM_GETNEXTITEM, WPARAM(index), LPARAM(flags))); }
  UINT GetSelectedCount() const { return UINT(SendMessage(LVM_GETSELECTEDCOUNT)); }
  // The selected items walked by position: the position is the item's index plus one.
  POSITION GetFirstSelectedItemPosition() const {
    return reinterpret_cast<POSITION>(INT_PTR(GetNextItem(-1, LVNI_SELECTED) + 1));
  }
  int GetNextSelectedItem(POSITION& pos) const {
    const int index = int(reinterpret_cast<INT_PTR>(pos)) - 1;
    pos = reinterpret_cast<POSITION>(INT_PTR(GetNextItem(index, LVNI_SELECTED) + 1));
    return index;
  }
  BOOL GetItemRect(int index, LPRECT rect, UINT code) const {
    rect->left = LONG(code);
    return BOOL(SendMessage(LVM_GETITEMRECT, WPARAM(index), LPARAM(rect)));
  }
  BOOL GetSubItemRect(int index, int sub, int area, CRect& rect) const {
    rect.top = sub;
    rect.left = area;
    return BOOL(SendMessage(LVM_GETSUBITEMRECT, WPARAM(index), LPARAM(&rect)));
  }
  int HitTest(LVHITTESTINFO* info) const { return int(SendMessage(LVM_HITTEST, 0, LPARAM(info))); }
  int HitTest(CPoint pt, UINT* flags = nullptr) const {
    LVHITTESTINFO info{pt};
    const int item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
  }
  BOOL EnsureVisible(int index, BOOL partialOk) { return BOOL(SendMessage(LVM_ENSUREVISIBLE, WPARAM(index), partialOk)); }
  int GetTopIndex() const { return int(SendMessage(LVM_GETTOPINDEX)); }
  int GetCountPerPage() const { return int(SendMessage(LVM_GETCOUNTPERPAGE)); }
  DWORD GetView() const { return DWORD(SendMessage(LVM_GETVIEW)); }
  // Looks and images.
  DWORD GetExtendedStyle() const { return DWORD(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  DWORD SetExtendedStyle(DWORD style) { return DWORD(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(style))); }
  BOOL SetTextColor(COLORREF color) { return BOOL(SendMessage(LVM_SETTEXTCOLOR, 0, LPARAM(color))); }
  COLORREF GetTextColor() const { return COLORREF(SendMessage(LVM_GETTEXTCOLOR)); }
  BOOL SetBkColor(COLORREF color) { return BOOL(SendMessage(LVM_SETBKCOLOR, 0, LPARAM(color))); }
  COLORREF GetBkColor() const { return COLORREF(SendMessage(LVM_GETBKCOLOR)); }
  // The image lists given through this object (the previous one is returned).
  CImageList* SetImageList(CImageList* list, int which) {
    if (which < LVSIL_NORMAL || which > LVSIL_STATE) return nullptr;
    SendMessage(LVM_SETIMAGELIST, WPARAM(which), LPARAM(list ? list->m_hImageList : nullptr));
    return std::exchange(m_images[which], list);
  }
  CImageList* GetImageList(int which) const {
    return which >= LVSIL_NORMAL && which <= LVSIL_STATE ? m_images[which] : nullptr;
  }

 private:
  CImageList* m_images[3] = {};
  mutable CHeaderCtrl m_header;
};

class CSliderCtrl : public CWnd {
  DECLARE_DYNAMIC(CSliderCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(TRACKBAR_CLASSW, nullptr, style, rect, parent, id);
  }
  int GetPos() const { return int(SendMessage(TBM_GETPOS)); }
  void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, LPARAM(pos)); }
  int GetRangeMin() const { return int(SendMessage(TBM_GETRANGEMIN)); }
  int GetRangeMax() const { return int(SendMessage(TBM_GETRANGEMAX)); }
  void GetRange(int& low, int& high) const {
    low = GetRangeMin();
    high = GetRangeMax();
  }
  void SetRange(int low, int high, BOOL redraw = FALSE) {
    SendMessage(TBM_SETRANGEMIN, FALSE, LPARAM(low));
    SendMessage(TBM_SETRANGEMAX, redraw, LPARAM(high));
  }
  void SetRangeMin(int low, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, LPARAM(low)); }
  void SetRangeMax(int high, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, LPARAM(high)); }
  void SetTicFreq(int frequency) { SendMessage(TBM_SETTICFREQ, WPARAM(frequency)); }
  UINT GetNumTics() const { return UINT(SendMessage(TBM_GETNUMTICS)); }
  int GetTicPos(int tic) const { return int(SendMessage(TBM_GETTICPOS, WPARAM(tic))); }
  int SetPageSize(int size) { return int(SendMessage(TBM_SETPAGESIZE, 0, LPARAM(size))); }
  int SetLineSize(int size) { return int(SendMessage(TBM_SETLINESIZE, 0, LPARAM(size))); }
  void GetChannelRect(LPRECT rect) const { SendMessage(TBM_GETCHANNELRECT, 0, LPARAM(rect)); }
  void GetThumbRect(LPRECT rect) const { SendMessage(TBM_GETTHUMBRECT, 0, LPARAM(rect)); }
};

class CSpinButtonCtrl : public CWnd {
  DECLARE_DYNAMIC(CSpinButtonCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(UPDOWN_CLASSW, nullptr, style, rect, parent, id);
  }
  int GetPos() const { return int(SendMessage(UDM_GETPOS)); }
  int SetPos(int pos) { return int(SendMessage(UDM_SETPOS, 0, MAKELPARAM(pos, 0))); }
  int GetPos32(BOOL* error = nullptr) const { return int(SendMessage(UDM_GETPOS32, 0, LPARAM(error))); }
  int SetPos32(int pos) { return int(SendMessage(UDM_SETPOS32, 0, LPARAM(pos))); }
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(upper, lower)); }
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, WPARAM(lower), LPARAM(upper)); }
  DWORD GetRange() const { return DWORD(SendMessage(UDM_GETRANGE)); }
  void GetRange32(int& lower, int& upper) const { SendMessage(UDM_GETRANGE32, WPARAM(&lower), LPARAM(&upper)); }
  CWnd* SetBuddy(CWnd* buddy) { return CWnd::FromHandle(HWND(SendMessage(UDM_SETBUDDY, WPARAM(buddy ? buddy->m_hWnd : nullptr)))); }
  CWnd* GetBuddy() const { return CWnd::FromHandle(HWND(SendMessage(UDM_GETBUDDY))); }
};

class CTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CTabCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_TABCONTROLW, nullptr, style, rect, parent, id);
  }
  LONG InsertItem(int index, LPCWSTR text) {
    TCITEMW item{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(text)};
    return LONG(SendMessage(TCM_INSERTITEMW, WPARAM(index), LPARAM(&item)));
  }
  LONG InsertItem(int index, TCITEMW* item) { return LONG(SendMessage(TCM_INSERTITEMW, WPARAM(index), LPARAM(item))); }
  BOOL DeleteItem(int index) { return BOOL(SendMessage(TCM_DELETEITEM, WPARAM(index))); }
  BOOL DeleteAllItems() { return BOOL(SendMessage(TCM_DELETEALLITEMS)); }
  BOOL GetItem(int index, TCITEMW* item) const { return BOOL(SendMessage(TCM_GETITEMW, WPARAM(index), LPARAM(item))); }
  BOOL SetItem(int index, TCITEMW* item) { return BOOL(SendMessage(TCM_SETITEMW, WPARAM(index), LPARAM(item))); }
  int GetCurSel() const { return int(SendMessage(TCM_GETCURSEL)); }
  int SetCurSel(int index) { return int(SendMessage(TCM_SETCURSEL, WPARAM(index))); }
  int GetCurFocus() const { return int(SendMessage(TCM_GETCURFOCUS)); }
  int GetItemCount() const { return int(SendMessage(TCM_GETITEMCOUNT)); }
  BOOL GetItemRect(int index, LPRECT rect) const { return BOOL(SendMessage(TCM_GETITEMRECT, WPARAM(index), LPARAM(rect))); }
  int HitTest(TCHITTESTINFO* info) const { return int(SendMessage(TCM_HITTEST, 0, LPARAM(info))); }
  CSize SetItemSize(CSize size) {
    const LRESULT old = SendMessage(TCM_SETITEMSIZE, 0, MAKELPARAM(size.cx, size.cy));
    return CSize(LOWORD(old), HIWORD(old));
  }
  int GetRowCount() const { return int(SendMessage(TCM_GETROWCOUNT)); }
  void AdjustRect(BOOL larger, LPRECT rect) { SendMessage(TCM_ADJUSTRECT, larger, LPARAM(rect)); }
  HIMAGELIST GetImageList() const { return HIMAGELIST(SendMessage(TCM_GETIMAGELIST)); }
  HIMAGELIST SetImageList(HIMAGELIST list) { return HIMAGELIST(SendMessage(TCM_SETIMAGELIST, 0, LPARAM(list))); }
};

class CToolTipCtrl : public CWnd {
  DECLARE_DYNAMIC(CToolTipCtrl)
 public:
  using CWnd::Create;
  // A tip window owned by `parent`'s top-level window.
  BOOL Create(CWnd* parent, DWORD style = 0) {
    return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, 0, 0, 0, 0,
                    parent ? parent->GetSafeHwnd() : nullptr, nullptr);
  }
  BOOL AddTool(CWnd* tool, LPCWSTR text, const RECT* rect = nullptr, UINT_PTR id = 0) {
    TOOLINFOW info{sizeof info, rect ? 0u : TTF_IDISHWND | TTF_SUBCLASS, tool->GetSafeHwnd(), id};
    if (rect) info.rect = *rect;
    else info.uId = UINT_PTR(tool->GetSafeHwnd()), info.hwnd = ::GetParent(tool->GetSafeHwnd());
    info.lpszText = const_cast<LPWSTR>(text);
    return BOOL(SendMessage(TTM_ADDTOOLW, 0, LPARAM(&info)));
  }
  void Activate(BOOL activate) { SendMessage(TTM_ACTIVATE, activate); }
  void RelayEvent(MSG* msg) { SendMessage(TTM_RELAYEVENT, 0, LPARAM(msg)); }
  void SetDelayTime(UINT delay) { SendMessage(TTM_SETDELAYTIME, TTDT_AUTOMATIC, LPARAM(delay)); }
  void UpdateTipText(LPCWSTR text, CWnd* tool, UINT_PTR id = 0) {
    TOOLINFOW info{sizeof info, 0, tool->GetSafeHwnd(), id};
    if (!id) info.hwnd = ::GetParent(tool->GetSafeHwnd()), info.uId = UINT_PTR(tool->GetSafeHwnd());
    info.lpszText = const_cast<LPWSTR>(text);
    SendMessage(TTM_UPDATETIPTEXTW, 0, LPARAM(&info));
  }
  void GetText(CString& text, CWnd* tool, UINT_PTR id = 0) const {
    WCHAR buffer[256] = {};
    TOOLINFOW info{sizeof info, 0, tool->GetSafeHwnd(), id};
    if (!id) info.hwnd = ::GetParent(tool->GetSafeHwnd()), info.uId = UINT_PTR(tool->GetSafeHwnd());
    info.lpszText = buffer;
    SendMessage(TTM_GETTEXTW, 256, LPARAM(&info));
    text = CString(buffer);
  }
  int GetToolCount() const { return int(SendMessage(TTM_GETTOOLCOUNT)); }
  void Pop() { SendMessage(TTM_POP); }
};

class CTreeCtrl : public CWnd {
  DECLARE_DYNAMIC(CTreeCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_TREEVIEWW, nullptr, style, rect, parent, id);
  }
  HTREEITEM InsertItem(TVINSERTSTRUCTW* in) { return HTREEITEM(SendMessage(TVM_INSERTITEMW, 0, LPARAM(in))); }
  HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW in{parent, after, {TVIF_TEXT}};
    in.item.pszText = const_cast<LPWSTR>(text);
    return InsertItem(&in);
  }
  HTREEITEM InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW in{parent, after, {TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE}};
    in.item.pszText = const_cast<LPWSTR>(text);
    in.item.iImage = image;
    in.item.iSelectedImage = selectedImage;
    return InsertItem(&in);
  }
  BOOL DeleteItem(HTREEITEM item) { return BOOL(SendMessage(TVM_DELETEITEM, 0, LPARAM(item))); }
  BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
  BOOL GetItem(TVITEMW* item) const { return BOOL(SendMessage(TVM_GETITEMW, 0, LPARAM(item))); }
  BOOL SetItem(TVITEMW* item) { return BOOL(SendMessage(TVM_SETITEMW, 0, LPARAM(item))); }
  CString GetItemText(HTREEITEM item) const {
    WCHAR text[260] = {};
    TVITEMW it{TVIF_TEXT, item, 0, 0, text, 260};
    return GetItem(&it) ? CString(text) : CString();
  }
  BOOL SetItemText(HTREEITEM item, LPCWSTR text) {
    TVITEMW it{TVIF_TEXT, item, 0, 0, const_cast<LPWSTR>(text)};
    return SetItem(&it);
  }
  DWORD_PTR GetItemData(HTREEITEM item) const {
    TVITEMW it{TVIF_PARAM, item};
    return GetItem(&it) ? DWORD_PTR(it.lParam) : 0;
  }
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data) {
    TVITEMW it{TVIF_PARAM, item};
    it.lParam = LPARAM(data);
    return SetItem(&it);
  }
  UINT GetItemState(HTREEITEM item, UINT mask) const {
    TVITEMW it{TVIF_STATE, item, 0, mask};
    return GetItem(&it) ? it.state : 0;
  }
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask) {
    TVITEMW it{TVIF_STATE, item, state, mask};
    return SetItem(&it);
  }
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
    return HTREEITEM(SendMessage(TVM_GETNEXTITEM, code, LPARAM(item)));
  }
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  BOOL ItemHasChildren(HTREEITEM item) const {
    TVITEMW it{TVIF_CHILDREN, item};
    return GetItem(&it) && it.cChildren > 0;
  }
  BOOL Expand(HTREEITEM item, UINT code) { return BOOL(SendMessage(TVM_EXPAND, code, LPARAM(item))); }
  BOOL SelectItem(HTREEITEM item) { return BOOL(SendMessage(TVM_SELECTITEM, TVGN_CARET, LPARAM(item))); }
  BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
    *reinterpret_cast<HTREEITEM*>(rect) = item;
    return BOOL(SendMessage(TVM_GETITEMRECT, textOnly, LPARAM(rect)));
  }
  UINT GetIndent() const { return UINT(SendMessage(TVM_GETINDENT)); }
  UINT GetCount() const { return UINT(SendMessage(TVM_GETCOUNT)); }
  HIMAGELIST SetImageList(CImageList* list, int which) {
    return HIMAGELIST(SendMessage(TVM_SETIMAGELIST, WPARAM(which), LPARAM(list ? list->m_hImageList : nullptr)));
  }
  HIMAGELIST GetImageList(int which) const { return HIMAGELIST(SendMessage(TVM_GETIMAGELIST, WPARAM(which))); }
  COLORREF SetTextColor(COLORREF color) { return COLORREF(SendMessage(TVM_SETTEXTCOLOR, 0, LPARAM(color))); }
  COLORREF SetBkColor(COLORREF color) { return COLORREF(SendMessage(TVM_SETBKCOLOR, 0, LPARAM(color))); }
  HTREEITEM HitTest(TVHITTESTINFO* info) const { return HTREEITEM(SendMessage(TVM_HITTEST, 0, LPARAM(info))); }
  HTREEITEM HitTest(CPoint pt, UINT* flags = nullptr) const {
    TVHITTESTINFO info{pt};
    HTREEITEM item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
  }
};

class CMonthCalCtrl : public CWnd {
  DECLARE_DYNAMIC(CMonthCalCtrl)
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(MONTHCAL_CLASSW, nullptr, style, rect, parent, id);
  }
  BOOL GetMinReqRect(RECT* rect) const { return BOOL(SendMessage(MCM_GETMINREQRECT, 0, LPARAM(rect))); }
  // Sizes the control to the least it needs to show a month.
  BOOL SizeMinReq(BOOL repaint = TRUE) {
    RECT r{};
    if (!GetMinReqRect(&r)) return FALSE;
    return ::SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
  }
  BOOL SetCurSel(const SYSTEMTIME* day) { return BOOL(SendMessage(MCM_SETCURSEL, 0, LPARAM(day))); }
  BOOL GetCurSel(SYSTEMTIME* day) const { return BOOL(SendMessage(MCM_GETCURSEL, 0, LPARAM(day))); }
  BOOL SetRange(const SYSTEMTIME* first, const SYSTEMTIME* last) {
    SYSTEMTIME range[2] = {};
    WPARAM flags = 0;
    if (first) flags |= GDTR_MIN, range[0] = *first;
    if (last) flags |= GDTR_MAX, range[1] = *last;
    return BOOL(SendMessage(MCM_SETRANGE, flags, LPARAM(range)));
  }
  DWORD GetRange(SYSTEMTIME* first, SYSTEMTIME* last) const {
    SYSTEMTIME range[2] = {};
    const DWORD flags = DWORD(SendMessage(MCM_GETRANGE, 0, LPARAM(range)));
    if (first) *first = range[0];
    if (last) *last = range[1];
    return flags;
  }
};
