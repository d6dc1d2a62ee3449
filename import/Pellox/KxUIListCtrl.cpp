// The skinned header and report list.
//
// The native list keeps its layout, selection, scrolling and keyboard; the skinned list only paints.
// Every item comes to DrawViewItem through custom draw and the native drawing is skipped; the rows
// below the last item are striped by the background erase. Item texts are read into a buffer of the
// maximum text length with room for the four characters an ellipsis may add when DrawTextW shortens
// the text in place (DT_MODIFYSTRING).
#include "KxUIListCtrl.h"

#include <algorithm>

#include "KxUIFont.h"
#include "resource.h"

namespace {

constexpr COLORREF kHeaderText = RGB(180, 180, 180);
constexpr COLORREF kHeaderSeparator = RGB(64, 64, 64);
constexpr int kSortMarkSize = 11;
constexpr int kSortMarkRoom = 19;     // the mark's place at an item's right end
constexpr int kMinSortMarkWidth = 21;  // an item this wide or narrower shows no mark
constexpr int kHeaderTextMax = 512;
constexpr int kDefaultRowHeight = 17;
constexpr int kCheckWidth = 18;
constexpr int kEllipsisRoom = 4;  // DrawTextW with DT_MODIFYSTRING writes at most this many more
constexpr UINT kCellFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING;

void SelectBitmapInto(CDC& dc, CBitmap& bitmap) {
  if (!dc.m_hDC) dc.CreateCompatibleDC(nullptr);
  if (bitmap.m_hObject) dc.SelectObject(&bitmap);
}

}  // namespace

// ---- CKxUIHeaderCtrl ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIHeaderCtrl, CHeaderCtrl)

CStaticBitmapEx CKxUIHeaderCtrl::m_img_c, CKxUIHeaderCtrl::m_img_l, CKxUIHeaderCtrl::m_img_r;
CDC CKxUIHeaderCtrl::m_dcCompatibleDC_c, CKxUIHeaderCtrl::m_dcCompatibleDC_l, CKxUIHeaderCtrl::m_dcCompatibleDC_r;
CStaticImageListEx CKxUIHeaderCtrl::m_imlSortMarkImageListUp, CKxUIHeaderCtrl::m_imlSortMarkImageListDown;
int CKxUIHeaderCtrl::m_nInstances = 0;

BEGIN_MESSAGE_MAP(CKxUIHeaderCtrl, CHeaderCtrl)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_MESSAGE(HDM_LAYOUT, OnHdmLayout)
END_MESSAGE_MAP()

CKxUIHeaderCtrl::CKxUIHeaderCtrl() {
  m_imlSortMarkImageListUp.Create(kSortMarkSize, kSortMarkSize, ILC_COLOR24, 1, 2);
  m_imlSortMarkImageListDown.Create(kSortMarkSize, kSortMarkSize, ILC_COLOR24, 1, 2);
  m_bmpSortUp.LoadBitmap(IDB_KXUI_HEADER_SORT_UP);
  m_bmpSortDown.LoadBitmap(IDB_KXUI_HEADER_SORT_DOWN);
  m_img_c.LoadBitmap(IDB_KXUI_HEADER_CENTRE);
  m_img_l.LoadBitmap(IDB_KXUI_HEADER_LEFT);
  m_img_r.LoadBitmap(IDB_KXUI_HEADER_RIGHT);
  SelectBitmapInto(m_dcCompatibleDC_c, m_img_c);
  SelectBitmapInto(m_dcCompatibleDC_l, m_img_l);
  SelectBitmapInto(m_dcCompatibleDC_r, m_img_r);
  ++m_nInstances;
  if (!m_imlSortMarkImageListUp.IsFilled() && m_bmpSortUp.m_hObject)
    m_imlSortMarkImageListUp.Add(&m_bmpSortUp, static_cast<CBitmap*>(nullptr));
  if (!m_imlSortMarkImageListDown.IsFilled() && m_bmpSortDown.m_hObject)
    m_imlSortMarkImageListDown.Add(&m_bmpSortDown, static_cast<CBitmap*>(nullptr));
}

CKxUIHeaderCtrl::~CKxUIHeaderCtrl() {
  if (--m_nInstances == 0) {
    m_dcCompatibleDC_c.DeleteDC();
    m_dcCompatibleDC_l.DeleteDC();
    m_dcCompatibleDC_r.DeleteDC();
  }
}

BOOL CKxUIHeaderCtrl::SetSortMark(int column, _SortType type) {
  if (type == SORT_NONE) {
    m_nSortColumn = -1;
  } else {
    m_sortType = type;
    m_nSortColumn = column;
  }
  if (m_hWnd) Invalidate(TRUE);
  return TRUE;
}

BOOL CKxUIHeaderCtrl::GetSortMark(int& column, _SortType& type) {
  column = m_nSortColumn;
  type = m_sortType;
  return TRUE;
}

void CKxUIHeaderCtrl::SetUpLook() {
  SetFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_10), TRUE);
  m_img_c.LoadBitmap(IDB_KXUI_HEADER_CENTRE);
  m_img_l.LoadBitmap(IDB_KXUI_HEADER_LEFT);
  m_img_r.LoadBitmap(IDB_KXUI_HEADER_RIGHT);
}

void CKxUIHeaderCtrl::PreSubclassWindow() {
  SetUpLook();
  CWnd::PreSubclassWindow();
}

int CKxUIHeaderCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CHeaderCtrl::OnCreate(cs) == -1) return -1;
  SetUpLook();
  return 0;
}

LRESULT CKxUIHeaderCtrl::OnHdmLayout(WPARAM, LPARAM lParam) {
  const LRESULT result = Default();
  auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
  if (layout && layout->prc && layout->pwpos) {
    layout->prc->top = kHeight;
    layout->pwpos->cy = kHeight;
  }
  return result;
}

BOOL CKxUIHeaderCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

void CKxUIHeaderCtrl::OnPaint() {
  CPaintDC dc(this);
  CFont* font = CKxUIFont::GetDefaultFont(CKxUIFont::FONT_10);
  const int count = GetItemCount();
  CRect client;
  GetClientRect(&client);
  BITMAP centre{};
  const bool hasCentre = m_img_c.m_hObject && m_img_c.GetBitmap(&centre) && m_dcCompatibleDC_c.m_hDC;
  auto stretchCentre = [&](const CRect& r) {
    if (hasCentre && r.Width() > 0)
      dc.StretchBlt(r.left, r.top, r.Width(), r.Height(), &m_dcCompatibleDC_c, 0, 0, centre.bmWidth, centre.bmHeight,
                    SRCCOPY);
  };
  int lastRight = 0;
  for (int order = 0; order < count; ++order) {
    const int index = OrderToIndex(order);
    WCHAR text[kHeaderTextMax + kEllipsisRoom] = {};
    HDITEMW item{HDI_TEXT | HDI_FORMAT};
    item.pszText = text;
    item.cchTextMax = kHeaderTextMax;
    GetItem(index, &item);
    CRect r;
    GetItemRect(index, &r);
    r.top = client.top;
    r.bottom = client.bottom;
    lastRight = std::max(lastRight, int(r.right));
    const int saved = dc.SaveDC();
    if (r.Width() > 0) {
      stretchCentre(r);
      dc.FillSolidRect(r.right - 1, r.top + 3, 1, r.Height() - 5, kHeaderSeparator);
    }
    const bool sorted = index == m_nSortColumn;
    if (sorted && r.Width() > kMinSortMarkWidth) {
      CBitmap& mark = m_sortType == SORT_DOWN ? m_bmpSortDown : m_bmpSortUp;
      CDC* window = GetDC();
      CDC source;
      if (mark.m_hObject && source.CreateCompatibleDC(window)) {
        CBitmap* old = source.SelectObject(&mark);
        window->BitBlt(r.right - kSortMarkRoom, r.top + (r.Height() - kSortMarkSize) / 2, kSortMarkSize, kSortMarkSize,
                       &source, 0, 0, SRCCOPY);
        source.SelectObject(old);
      }
      ReleaseDC(window);
    }
    CRect textRect(r.left + 6, r.top + 4, r.right - 6, r.bottom - 4);
    if (sorted) textRect.right -= kSortMarkRoom;
    if (!textRect.IsRectEmpty()) {
      dc.SelectObject(font);
      dc.SetTextColor(kHeaderText);
      dc.SetBkMode(TRANSPARENT);
      UINT format = DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING;
      format |= (item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                : (item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                             : DT_LEFT;
      if (std::u16string_view(text).find(u'\n') == std::u16string_view::npos) format |= DT_SINGLELINE;
      dc.DrawText(text, -1, &textRect, format);
    }
    dc.RestoreDC(saved);
  }
  stretchCentre(CRect(lastRight, client.top, client.right + 1, client.bottom));
}

void CKxUIHeaderCtrl::InvalidateItem(int item) {
  CRect r;
  if (item >= 0 && GetItemRect(item, &r)) InvalidateRect(&r, TRUE);
}

void CKxUIHeaderCtrl::OnLButtonDown(UINT, CPoint point) {
  HDHITTESTINFO info{point, 0, -1};
  if ((GetStyle() & HDS_BUTTONS) && HitTest(&info) >= 0 && (info.flags & HHT_ONHEADER) && !::GetCapture()) {
    SetCapture();
    m_nPressedColumn = info.iItem;
    InvalidateItem(m_nPressedColumn);
  }
  Default();
}

void CKxUIHeaderCtrl::OnMouseMove(UINT, CPoint point) {
  if (m_nPressedColumn >= 0 && ::GetCapture() == m_hWnd) {
    CRect r;
    if (GetItemRect(m_nPressedColumn, &r) && !r.PtInRect(point)) {
      InvalidateItem(std::exchange(m_nPressedColumn, -1));
    }
  }
  Default();
}

void CKxUIHeaderCtrl::OnLButtonUp(UINT, CPoint) {
  if (m_nPressedColumn < 0 || ::GetCapture() != m_hWnd) {
    Default();
    return;
  }
  ReleaseCapture();
  if (CWnd* parent = GetParent()) {
    WCHAR text[kHeaderTextMax] = {};
    HDITEMW item{HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM | HDI_ORDER};
    item.pszText = text;
    item.cchTextMax = kHeaderTextMax;
    GetItem(m_nPressedColumn, &item);
    NMHEADERW nm{{m_hWnd, UINT_PTR(GetDlgCtrlID()), HDN_ITEMCLICKW}, m_nPressedColumn, 0, &item};
    parent->SendMessage(WM_NOTIFY, WPARAM(GetDlgCtrlID()), LPARAM(&nm));
  }
  InvalidateItem(std::exchange(m_nPressedColumn, -1));
}

// ---- CKxUIListCtrl --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIListCtrl, CListCtrl)
  ON_WM_CREATE()
  ON_WM_RBUTTONDOWN()
  ON_WM_ERASEBKGND()
  ON_WM_SETFOCUS()
  ON_WM_LBUTTONDOWN()
  ON_WM_GETDLGCODE()
  ON_WM_STYLECHANGED()
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, CustumDraw)
  ON_MESSAGE(LVM_GETITEMCOUNT, GetItemCountWithoutDummy)
  ON_MESSAGE(LVM_DELETEITEM, OnDeleteItem)
  ON_MESSAGE(LVM_DELETEALLITEMS, OnDeleteAllItems)
  ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

CKxUIListCtrl::CKxUIListCtrl() = default;

CKxUIListCtrl::~CKxUIListCtrl() {
  for (CImageList*& list : m_pCheckImageList) {
    delete list;
    list = nullptr;
  }
  m_brushBackground.DeleteObject();
}

void KxSetDarkControlEdges(CKxUICustomNCPainter& painter) {
  DWORD light[2] = {RGB(145, 145, 145), RGB(145, 145, 145)};
  DWORD dark[2] = {RGB(62, 62, 62), RGB(62, 62, 62)};
  painter.SetClientEdgeColor(light, dark);
  painter.SetStaticEdgeColor(RGB(145, 145, 145), RGB(62, 62, 62));
}

COLORREF CKxUIListCtrl::SetTextColor(int index, COLORREF color) {
  COLORREF old = 0;
  if (!KxStoreColor(m_clrText, index, color, old)) return 0;
  if (m_hWnd) {
    CListCtrl::SetTextColor(m_clrText[0]);
    Invalidate(TRUE);
  }
  return old;
}

COLORREF CKxUIListCtrl::GetTextColor(int index) const { return index >= 0 && index <= 3 ? m_clrText[index] : 0; }

COLORREF CKxUIListCtrl::SetBackgroundColor(int index, COLORREF color) {
  COLORREF old = 0;
  if (!KxStoreColor(m_clrBackground, index, color, old)) return 0;
  m_brushBackground.DeleteObject();
  m_brushBackground.CreateSolidBrush(m_clrBackground[0]);
  if (m_hWnd) Invalidate(TRUE);
  return old;
}

COLORREF CKxUIListCtrl::GetBackgroundColor(int index) const {
  return index >= 0 && index <= 4 ? m_clrBackground[index] : 0;
}

CKxUIHeaderCtrl* CKxUIListCtrl::GetHeaderCtrl() {
  HWND header = m_hWnd ? HWND(SendMessage(LVM_GETHEADER)) : nullptr;
  return header && header == m_header.m_hWnd ? &m_header : nullptr;
}

BOOL CKxUIListCtrl::SetSortMark(int column, CKxUIHeaderCtrl::_SortType type) {
  CKxUIHeaderCtrl* header = GetHeaderCtrl();
  return header ? header->SetSortMark(column, type) : FALSE;
}

BOOL CKxUIListCtrl::GetSortMark(int& column, CKxUIHeaderCtrl::_SortType& type) {
  CKxUIHeaderCtrl* header = GetHeaderCtrl();
  return header ? header->GetSortMark(column, type) : FALSE;
}

int CKxUIListCtrl::GetColumnCount() const {
  HWND header = m_hWnd ? HWND(SendMessage(LVM_GETHEADER)) : nullptr;
  return header ? int(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void CKxUIListCtrl::EnableSelectFrame(BOOL enable) {
  if (enable) {
    SetBackgroundColor(0, RGB(78, 78, 78));
    SetBackgroundColor(1, RGB(78, 78, 78));
    SetBackgroundColor(2, RGB(0, 120, 216));
  }
  m_bSelectFrame = enable;
}

void CKxUIListCtrl::SetReportViewMargins(unsigned leftMargin, unsigned imageGap) {
  m_nLeftMargin = leftMargin;
  m_nImageGap = imageGap;
  if (m_hWnd) Invalidate(TRUE);
}

void CKxUIListCtrl::SetMaxTextLength(unsigned length) { m_nMaxTextLength = std::max(m_nMaxTextLength, length); }

void CKxUIListCtrl::RecalcLayout() {
  SendMessage(WM_SETREDRAW, FALSE);
  CRect r;
  GetWindowRect(&r);
  SetWindowPos(nullptr, 0, 0, r.Width(), r.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessage(WM_SETREDRAW, TRUE);
}

CImageList* CKxUIListCtrl::SetImageList(CImageList* list, int kind) {
  m_pAlternateImageList = list;
  return CListCtrl::SetImageList(list, kind);
}

void CKxUIListCtrl::SetNormalImageList(CImageList* list, CImageList* oddRowList, int kind) {
  if (list) {
    CListCtrl::SetImageList(list, kind);
    IMAGEINFO info{};
    if (list->GetImageInfo(0, &info)) {
      const int height = info.rcImage.bottom - info.rcImage.top;
      if (height + 1 > m_nRowHeight) m_nRowHeight = height + 1;
    }
  }
  m_pAlternateImageList = oddRowList ? oddRowList : list;
}

void CKxUIListCtrl::SetSelectedImageList(CImageList* focused, CImageList* unfocused, int) {
  m_pSelectedImageList[0] = focused;
  m_pSelectedImageList[1] = unfocused;
}

DWORD CKxUIListCtrl::SetExtendedStyle(DWORD style) {
  if ((style & LVS_EX_CHECKBOXES) && !m_pCheckImageList[0]) {
    LoadSkinImages();
    // Checked enabled and disabled, unchecked enabled and disabled.
    const int marks[4] = {7, 4, 3, 0};
    for (int i = 0; i < 4; ++i) {
      m_pCheckImageList[i] = new CImageList;
      m_pCheckImageList[i]->Create(14, 14, ILC_COLOR24 | ILC_MASK, 1, 1);
      if (CheckBoxMarks[marks[i]].m_hObject) m_pCheckImageList[i]->Add(&CheckBoxMarks[marks[i]], RGB(0, 0, 0));
    }
  }
  return DWORD(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(style)));
}

void CKxUIListCtrl::CustomizeColor(const LVITEMW&, COLORREF&, COLORREF&) const {}

BOOL CKxUIListCtrl::SetDefaultColor() {
  for (int i = 0; i < 3; ++i) SetTextColor(i, RGB(220, 220, 220));
  SetTextColor(3, RGB(104, 104, 104));
  SetBackgroundColor(0, RGB(59, 59, 59));
  SetBackgroundColor(4, RGB(52, 52, 52));
  SetBackgroundColor(1, RGB(0, 120, 216));
  SetBackgroundColor(2, RGB(38, 87, 128));
  KxSetDarkControlEdges(m_ncPainter);
  // The background is the erase's (rows and stripes): the native list paints none of its own.
  if (m_hWnd) CListCtrl::SetBkColor(CLR_NONE);
  return TRUE;
}

BOOL CKxUIListCtrl::SubclassHeaderCtrl() {
  HWND header = HWND(SendMessage(LVM_GETHEADER));
  if (!header) {
    // A column made and removed again makes the list view create its header.
    InsertColumn(0, u"", LVCFMT_LEFT);
    SendMessage(LVM_DELETECOLUMN, 0);
    header = HWND(SendMessage(LVM_GETHEADER));
    if (!header) return TRUE;
  }
  if (m_header.m_hWnd) return TRUE;
  m_header.SubclassWindow(header);
  return TRUE;
}

void CKxUIListCtrl::PreSubclassWindow() {
  if (m_bInitialized) return;
  SubclassHeaderCtrl();
  m_ncPainter.InstallCustomNCPainter(this);
  SetDefaultColor();
  CFont* font = CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3);
  SetFont(font, TRUE);
  LOGFONTW lf{};
  if (font && font->GetLogFont(&lf) && lf.lfHeight < 0) m_nRowHeight = std::max(m_nRowHeight, int(-lf.lfHeight) + 1);
  // An empty small image list 19 pixels high gives every row at least that height.
  if (!m_placeholderImageList.m_hImageList) m_placeholderImageList.Create(1, 19, ILC_COLOR24, 0, 1);
  CListCtrl::SetImageList(&m_placeholderImageList, LVSIL_SMALL);
  if (!m_bPlaceholder && !(GetStyle() & LVS_OWNERDATA)) {
    LVITEMW placeholder{LVIF_PARAM, 0};
    placeholder.lParam = kPlaceholderData;
    m_bPlaceholder = InsertItem(&placeholder) >= 0;
  }
  ModifyStyle(WS_BORDER, 0);
  ModifyStyleEx(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE, 0);
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  CRect client;
  GetClientRect(&client);
  SetWindowPos(nullptr, 0, 0, client.Width(), client.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  m_bInitialized = TRUE;
}

int CKxUIListCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CListCtrl::OnCreate(cs) == -1) return -1;
  SetDefaultColor();
  if (IsReportView()) SubclassHeaderCtrl();
  return 0;
}

void CKxUIListCtrl::OnStyleChanged(int which, STYLESTRUCT* style) {
  Default();
  if (which == GWL_STYLE && style && (style->styleNew & LVS_TYPEMASK) == LVS_REPORT) SubclassHeaderCtrl();
}

UINT CKxUIListCtrl::OnGetDlgCode() { return DLGC_WANTARROWS; }

void CKxUIListCtrl::OnSetFocus(CWnd*) { Default(); }

void CKxUIListCtrl::OnLButtonDown(UINT, CPoint) {
  if (::GetFocus() != m_hWnd) SetFocus();
  Default();
}

void CKxUIListCtrl::OnRButtonDown(UINT flags, CPoint point) {
  if (flags & MK_LBUTTON) {
    // A right press during a left drag on a skinned scroll bar is the bar's.
    CPoint window = point;
    ClientToScreen(&window);
    CRect r;
    GetWindowRect(&r);
    window.Offset(-r.left, -r.top);
    for (int which = 0; which < 2; ++which) {
      CKxUIVirtualScrollBar* bar = m_ncPainter.GetVirtualScrollBar(which);
      if (bar && bar->HitTest(window) != CKxUIVirtualScrollBar::PART_NONE) return;
    }
  }
  if (::GetFocus() != m_hWnd) SetFocus();
  Default();
}

BOOL CKxUIListCtrl::OnMouseWheel(UINT, short, CPoint) {
  if ((::GetKeyState(VK_CONTROL) | ::GetKeyState(VK_SHIFT)) & 0x8000) return TRUE;
  return BOOL(Default());
}

int CKxUIListCtrl::GetItemCountIncludeDummy() { return int(DefWindowProc(LVM_GETITEMCOUNT, 0, 0)); }

LRESULT CKxUIListCtrl::GetItemCountWithoutDummy(WPARAM, LPARAM) {
  const LRESULT count = Default();
  return m_bPlaceholder ? count - 1 : count;
}

// A placeholder deleted by the caller, alone or with every item, is no longer counted off.
LRESULT CKxUIListCtrl::OnDeleteItem(WPARAM item, LPARAM) {
  const bool placeholder = m_bPlaceholder && LPARAM(GetItemData(int(item))) == kPlaceholderData;
  const LRESULT deleted = Default();
  if (deleted && placeholder) m_bPlaceholder = false;
  return deleted;
}

LRESULT CKxUIListCtrl::OnDeleteAllItems(WPARAM, LPARAM) {
  const LRESULT deleted = Default();
  if (deleted) m_bPlaceholder = false;
  return deleted;
}

BOOL CKxUIListCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillRect(&client, &m_brushBackground);
  if (!IsReportView()) return TRUE;
  int h = m_nRowHeight > 0 ? m_nRowHeight : kDefaultRowHeight;
  const int n = GetItemCount();
  CRect last;
  if (n > 0) {
    GetItemRect(n - 1, &last, LVIR_ICON);
    h = last.Height();
  } else if (HWND header = HWND(SendMessage(LVM_GETHEADER))) {
    ::GetClientRect(header, &last);
  }
  if (h <= 0 || last.bottom >= client.bottom) return TRUE;
  CBrush stripe;
  stripe.CreateSolidBrush(m_clrBackground[4]);
  const int rows = (client.bottom - last.bottom + h - 1) / h;
  for (int row = (n % 2) ? 0 : 1; row < rows; row += 2) {
    CRect r(0, last.bottom + row * h, client.right, last.bottom + (row + 1) * h);
    dc->FillRect(&r, &stripe);
  }
  return TRUE;
}

void CKxUIListCtrl::CustumDraw(NMHDR* header, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT: *result = CDRF_NOTIFYITEMDRAW; return;
    case CDDS_ITEMPREPAINT:
      DrawViewItem(draw);
      *result = CDRF_SKIPDEFAULT;
      if (m_bPlaceholder) {
        const int count = GetItemCountIncludeDummy();
        for (int i = 0; i < count; ++i) {
          if (LPARAM(GetItemData(i)) != kPlaceholderData) continue;
          DeleteItem(i);  // the count answers the real number from here on
          break;
        }
      }
      return;
    default: *result = CDRF_DODEFAULT;
  }
}

BOOL CKxUIListCtrl::AdjustHeaderArea(CRect& bounds) {
  HWND header = HWND(SendMessage(LVM_GETHEADER));
  if (!header) return TRUE;
  CRect client;
  GetClientRect(&client);
  WINDOWPOS pos{};
  HDLAYOUT layout{&client, &pos};
  ::SendMessageW(header, HDM_LAYOUT, 0, LPARAM(&layout));
  const int firstRow = client.top;
  if (bounds.bottom <= firstRow) return FALSE;
  if (bounds.top < firstRow) bounds.top = firstRow;
  return TRUE;
}

CImageList* CKxUIListCtrl::GetImageListEx(const LVITEMW& item) {
  if (item.lParam == kPlaceholderData) return nullptr;
  const bool checkBoxes = GetExtendedStyle() & LVS_EX_CHECKBOXES;
  const bool enabled = IsWindowEnabled();
  const bool on = checkBoxes ? GetCheck(item.iItem) == TRUE : (GetItemState(item.iItem, LVIS_SELECTED) != 0);
  CImageList* list;
  if (on) list = m_pCheckImageList[enabled ? 0 : 1];
  else if (checkBoxes) list = m_pCheckImageList[enabled ? 2 : 3];
  else list = (item.iItem % 2) ? m_pAlternateImageList : CListCtrl::GetImageList(LVSIL_SMALL);
  if (!list) list = checkBoxes ? m_pCheckImageList[2] : m_pAlternateImageList;
  return list;
}

BOOL CKxUIListCtrl::DrawViewItem(NMLVCUSTOMDRAW* draw) {
  AutoArray<WCHAR> buffer(new WCHAR[m_nMaxTextLength + kEllipsisRoom]());
  ItemDraw d{CDC::FromHandle(draw->nmcd.hdc), {}, {}, {}, {}, 0, 0};
  LVITEMW& item = d.item;
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = int(draw->nmcd.dwItemSpec);
  item.stateMask = UINT(-1);
  item.pszText = buffer;
  item.cchTextMax = int(m_nMaxTextLength);
  if (!GetItem(&item)) return TRUE;
  GetItemRect(item.iItem, &d.bounds, LVIR_BOUNDS);
  GetItemRect(item.iItem, &d.icon, LVIR_ICON);
  GetItemRect(item.iItem, &d.label, LVIR_LABEL);
  if (GetExtendedStyle() & LVS_EX_CHECKBOXES) {
    d.icon.left -= kCheckWidth;
    d.icon.top += (d.icon.Height() - kCheckWidth) / 2;
  }
  if (SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL)) d.label.left += 2;
  const DWORD view = DWORD(SendMessage(LVM_GETVIEW));
  if (view == LV_VIEW_DETAILS && !AdjustHeaderArea(d.bounds)) return TRUE;

  const bool enabled = IsWindowEnabled();
  const COLORREF row = (view == LV_VIEW_DETAILS && (item.iItem % 2)) ? m_clrBackground[4] : m_clrBackground[0];
  if (m_bSelectFrame) {
    if (item.state & LVIS_FOCUSED) d.text = m_clrText[1], d.background = m_clrBackground[1];
    else if (item.state & LVIS_SELECTED) d.text = m_clrText[2], d.background = m_clrBackground[2];
    else d.text = m_clrText[0], d.background = row;
  } else if ((item.state & LVIS_SELECTED) && m_bSelectDraw) {
    if (!enabled) d.text = m_clrText[3], d.background = row;
    else if (::GetFocus() == m_hWnd) d.text = m_clrText[1], d.background = m_clrBackground[1];
    else d.text = m_clrText[2], d.background = m_clrBackground[2];
  } else {
    d.text = enabled ? m_clrText[0] : m_clrText[3];
    d.background = row;
  }
  CustomizeColor(item, d.text, d.background);

  switch (view) {
    case LV_VIEW_ICON: DrawIconViewItem(d); break;
    case LV_VIEW_DETAILS:
      if (m_bDropDownMode) DrawDropDownViewItem(d);
      else DrawReportViewItem(d);
      break;
    case LV_VIEW_SMALLICON:
    case LV_VIEW_LIST: DrawSmallIconViewItem(d); break;
    default: break;
  }
  return TRUE;
}

void CKxUIListCtrl::DrawIconViewItem(ItemDraw& d) {
  d.dc->FillSolidRect(&d.label, d.background);
  if (CImageList* normal = CListCtrl::GetImageList(LVSIL_NORMAL)) {
    IMAGEINFO info{};
    normal->GetImageInfo(d.item.iImage, &info);
    const int w = info.rcImage.right - info.rcImage.left, h = info.rcImage.bottom - info.rcImage.top;
    normal->Draw(d.dc, d.item.iImage, CPoint(d.icon.left + (d.icon.Width() - w) / 2, d.icon.top + (d.icon.Height() - h) / 2),
                 ILD_TRANSPARENT);
  }
  d.dc->SetTextColor(d.text);
  d.dc->SetBkMode(TRANSPARENT);
  const UINT format = (d.item.state & LVIS_FOCUSED) ? DT_CENTER | DT_WORDBREAK | DT_NOPREFIX
                                                     : DT_CENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING;
  d.dc->DrawText(d.item.pszText, -1, &d.label, format);
}

void CKxUIListCtrl::DrawSmallIconViewItem(ItemDraw& d) {
  d.dc->FillSolidRect(&d.label, d.background);
  if (CImageList* small = CListCtrl::GetImageList(LVSIL_SMALL))
    small->Draw(d.dc, d.item.iImage, d.icon.TopLeft(), ILD_TRANSPARENT);
  d.dc->SetTextColor(d.text);
  d.dc->SetBkMode(TRANSPARENT);
  d.dc->DrawText(d.item.pszText, -1, &d.label, DT_LEFT | kCellFormat);
}

void CKxUIListCtrl::DrawDropDownViewItem(ItemDraw& d) {
  CRect client;
  GetClientRect(&client);
  const int x = client.left + d.item.iIndent * 5 + 2;
  int width = 0;
  if (CImageList* small = CListCtrl::GetImageList(LVSIL_SMALL)) {
    IMAGEINFO info{};
    if (small->GetImageInfo(d.item.iImage, &info)) width = info.rcImage.right - info.rcImage.left;
  }
  d.icon = CRect(x, d.bounds.top, x + width, d.bounds.bottom);
  d.label = CRect(d.icon.right, d.bounds.top, d.bounds.right, d.bounds.bottom);
  DrawReportViewItem(d);
}

void CKxUIListCtrl::DrawReportViewItem(ItemDraw& d) {
  CDC* dc = d.dc;
  if (d.bounds.Height() != m_nRowHeight) {
    m_nRowHeight = d.bounds.Height();
    Invalidate(TRUE);
  }
  if (m_bSelectFrame) dc->FillSolidRect(&d.bounds, d.background);
  CImageList* images = GetImageListEx(d.item);
  d.label.left += int(m_nLeftMargin);
  CRect client;
  GetClientRect(&client);
  const CRect row = d.bounds;
  const int columns = GetColumnCount();
  CRect bounds = d.bounds, icon = d.icon, label = d.label;
  LVITEMW sub = d.item;
  for (int c = 0; c < columns; ++c) {
    if (!bounds.IsRectEmpty()) dc->FillSolidRect(&bounds, d.background);
    if (c == 0 && sub.iImage >= 0 && images) {
      if (!bounds.IsRectEmpty()) {
        icon.OffsetRect(0, 1);
        images->Draw(dc, sub.iImage, icon.TopLeft(), ILD_TRANSPARENT | (d.item.state & LVIS_OVERLAYMASK));
      }
      label.left += int(m_nImageGap);
    } else {
      label.right -= 3;
      if (c > 0) label.left += 3;
    }
    if (label.Width() >= 1) {
      LVCOLUMNW column{LVCF_FMT};
      GetColumn(c, &column);
      const UINT align = (column.fmt & LVCFMT_RIGHT) ? DT_RIGHT : (column.fmt & LVCFMT_CENTER) ? DT_CENTER : DT_LEFT;
      dc->SetTextColor(d.text);
      dc->SetBkMode(TRANSPARENT);
      dc->DrawText(sub.pszText, -1, &label, align | kCellFormat);
    }
    if (c + 1 >= columns) break;
    sub.iSubItem = c + 1;
    sub.pszText[0] = 0;
    GetItem(&sub);
    GetSubItemRect(d.item.iItem, c + 1, LVIR_BOUNDS, bounds);
    GetSubItemRect(d.item.iItem, c + 1, LVIR_LABEL, label);
    GetSubItemRect(d.item.iItem, c + 1, LVIR_ICON, icon);
    if (bounds.top < row.top) bounds.top = row.top;
    if (bounds.left > client.right) break;
  }
  if (row.right < client.right) {
    dc->FillSolidRect(CRect(row.right, row.top, client.right, row.bottom),
                      (d.item.iItem % 2) ? m_clrBackground[4] : m_clrBackground[0]);
  }
  if (m_bSelectFrame && (d.item.state & LVIS_FOCUSED)) {
    HPEN pen = ::CreatePen(PS_DOT, 0, RGB(208, 208, 208));
    HGDIOBJ oldPen = ::SelectObject(dc->m_hDC, pen);
    HGDIOBJ oldBrush = ::SelectObject(dc->m_hDC, ::GetStockObject(HOLLOW_BRUSH));
    dc->SetBkMode(OPAQUE);
    dc->Rectangle(&row);
    ::SelectObject(dc->m_hDC, oldBrush);
    ::SelectObject(dc->m_hDC, oldPen);
    ::DeleteObject(pen);
  }
}

// ---- CKxUIListCtrlEx ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIListCtrlEx, CListCtrl)

BEGIN_MESSAGE_MAP(CKxUIListCtrlEx, CKxUIListCtrl)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, OnLvnGetdispinfo)
  ON_WM_CREATE()
END_MESSAGE_MAP()

CString CKxUIListCtrlEx::OnNeedText(void*, int) const { return CString(); }

int CKxUIListCtrlEx::OnNeedImage(void*, int) const { return -1; }

void CKxUIListCtrlEx::LimitText(CString& text) const {
  if (text.GetLength() > kLimitText) text = text.Left(kLimitText) + u"...";
}

int CKxUIListCtrlEx::GetSelectedItem() const { return GetNextItem(-1, LVNI_SELECTED); }

BOOL CKxUIListCtrlEx::IsSelected(int item) const { return GetItemState(item, LVIS_SELECTED) != 0; }

void CKxUIListCtrlEx::SingleSelect(int item) {
  for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
    SetItemState(i, 0, LVIS_SELECTED);
  SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CKxUIListCtrlEx::Select(int item, BOOL select) {
  SetItemState(item, select ? LVIS_SELECTED | LVIS_FOCUSED : LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CKxUIListCtrlEx::AutoSizeColumns(int column) {
  SetColumnWidth(0, LVSCW_AUTOSIZE);
  SendMessage(WM_SETREDRAW, FALSE);
  const int count = GetColumnCount();
  const int first = column < 0 ? 0 : column, last = column < 0 ? count - 1 : column;
  for (int c = first; c <= last && c < count; ++c) {
    SetColumnWidth(c, LVSCW_AUTOSIZE);
    const int content = GetColumnWidth(c);
    SetColumnWidth(c, LVSCW_AUTOSIZE_USEHEADER);
    const int title = GetColumnWidth(c);
    SetColumnWidth(c, std::max({content, title, 10}));
  }
  SendMessage(WM_SETREDRAW, TRUE);
}

void CKxUIListCtrlEx::PreSubclassWindow() {
  CKxUIListCtrl::PreSubclassWindow();
  CKxUIListCtrl::SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
}

int CKxUIListCtrlEx::OnCreate(LPCREATESTRUCTW cs) {
  if (CKxUIListCtrl::OnCreate(cs) == -1) return -1;
  CKxUIListCtrl::SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  return 0;
}

void CKxUIListCtrlEx::OnLvnGetdispinfo(NMHDR* header, LRESULT* result) {
  auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
  void* data = reinterpret_cast<void*>(info->item.lParam);
  if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
    const CString text = OnNeedText(data, info->item.iSubItem);
    const int n = std::min(text.GetLength(), info->item.cchTextMax - 1);
    std::copy_n(static_cast<LPCWSTR>(text), n, info->item.pszText);
    info->item.pszText[n] = 0;
  }
  if (info->item.mask & LVIF_IMAGE) info->item.iImage = OnNeedImage(data, info->item.iSubItem);
  *result = 0;
}

// ---- Tab switching keys ---------------------------------------------------------------------------

namespace {

struct ClassSearch {
  std::u16string_view name;
  HWND found = nullptr;
};

BOOL MatchClass(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<ClassSearch*>(param);
  WCHAR name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  if (search->name != name) return TRUE;
  search->found = hwnd;
  return FALSE;
}

}  // namespace

HWND KxFindChildWindowByClass(HWND parent, LPCWSTR className) {
  ClassSearch search{className};
  ::EnumChildWindows(parent, MatchClass, LPARAM(&search));
  return search.found;
}

bool ProcessTabSwitchKey(HWND window, const MSG* message) {
  if (!message || message->message != WM_KEYDOWN || !(::GetKeyState(VK_CONTROL) & 0x8000)) return false;
  const bool up = ::GetKeyState(VK_PRIOR) & 0x8000, down = ::GetKeyState(VK_NEXT) & 0x8000;
  if (!up && !down) return false;
  HWND root = window;
  while (true) {
    if (!::IsWindow(root)) return false;
    if (!(::GetWindowLongW(root, GWL_STYLE) & WS_CHILD)) break;
    root = ::GetParent(root);
  }
  HWND tab = KxFindChildWindowByClass(root, u"SysTabControl32");
  if (!tab) return false;
  const int count = int(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  if (count <= 0) return false;
  const int focus = int(::SendMessageW(tab, TCM_GETCURFOCUS, 0, 0));
  const int target = ((up ? focus - 1 : focus + 1) + count) % count;
  RECT r{};
  ::SendMessageW(tab, TCM_GETITEMRECT, WPARAM(target), LPARAM(&r));
  // Across the tab's middle: a skinned tab control hit-tests its tabs shifted right of the
  // rectangles it reports, so a point at the left end would land on the tab before.
  ::PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, r.top + 4));
  return true;
}
