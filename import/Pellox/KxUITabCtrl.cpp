// The skinned tab control.
//
// The native control keeps the tabs, the selection and the overflow up-down; the library answers the
// tab geometry (TCM_GETITEMRECT, TCM_HITTEST), takes every click itself (so disabled tabs refuse
// them), draws everything in the background erase and scrolls the tabs by whole tabs through the
// up-down, which it subclasses as its skinned scroller at the first paint after it appears.
#include "KxUITabCtrl.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "KxUIFont.h"
#include "KxUIListCtrl.h"

namespace {

constexpr UINT kSpinFocus = 3022, kSpinNormal = 3023;
constexpr UINT kTabSelected = 622, kTabSelectedGrey = 628, kTabNormal = 623, kTabNormalGrey = 629;
constexpr COLORREF kTextSelected = RGB(220, 220, 220), kTextNormal = RGB(180, 180, 180),
                   kTextDisabled = RGB(104, 104, 104), kBody = RGB(38, 38, 38);
constexpr int kTextMax = 256;

}  // namespace

CStaticBitmapEx CKxUITabCtrl::m_bmpSpinFocus, CKxUITabCtrl::m_bmpSpinNormal;

BEGIN_MESSAGE_MAP(CKxUITabCtrl, CTabCtrl)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_NCHITTEST()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_KEYDOWN()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_NOTIFY_REFLECT_EX(TCN_SELCHANGE, OnSelchange)
  ON_NOTIFY_REFLECT_EX(TCN_SELCHANGING, OnSelchanging)
  ON_WM_HSCROLL()
  ON_MESSAGE(TCM_GETITEMRECT, OnGetItemRect)
  ON_MESSAGE(TCM_HITTEST, OnHitTest)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
  ON_MESSAGE(WM_KXUI_CLOSETAB, OnCloseTab)
END_MESSAGE_MAP()

CKxUITabCtrl::CKxUITabCtrl() {
  const COLORREF pens[5] = {RGB(48, 48, 48), RGB(38, 38, 38), RGB(76, 76, 76), RGB(53, 53, 53), RGB(38, 38, 38)};
  for (int i = 0; i < 5; ++i) m_pens[i].CreatePen(PS_SOLID, 1, pens[i]);
  m_spin.SetTabCtrl(TRUE);
  m_spin.SetAutoDisable(TRUE);
  m_bmpSpinFocus.LoadBitmap(kSpinFocus);
  m_bmpSpinNormal.LoadBitmap(kSpinNormal);
  BITMAP bm{};
  if (m_bmpSpinNormal.m_hObject && m_bmpSpinNormal.GetBitmap(&bm)) m_szScroller = CSize(bm.bmWidth, bm.bmHeight);
  LoadTabImage();
}

CKxUITabCtrl::~CKxUITabCtrl() {
  for (CKxUICusButton* button : m_closeButtons) {
    button->DestroyWindow();
    delete button;
  }
}

void CKxUITabCtrl::LoadTabImage() {
  const UINT ids[4] = {kTabSelected, kTabSelectedGrey, kTabNormal, kTabNormalGrey};
  for (int i = 0; i < 4; ++i) m_bmpTab[i].LoadBitmap(ids[i]);
}

void CKxUITabCtrl::PreSubclassWindow() {
  SetFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_LARGE), TRUE);
  CWnd::PreSubclassWindow();
}

int CKxUITabCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CTabCtrl::OnCreate(cs) == -1) return -1;
  SetFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_LARGE), TRUE);
  return 0;
}

// ---- tabs -----------------------------------------------------------------------------------------

void CKxUITabCtrl::InsertFlag(int index) {
  const int count = GetItemCount();
  const size_t at = index >= 0 && index < count ? size_t(index) : m_enabled.size();
  m_enabled.insert(m_enabled.begin() + long(std::min(at, m_enabled.size())), 1);
}

int CKxUITabCtrl::InsertItem(int index, LPCWSTR text) { return InsertItem(TCIF_TEXT, index, text, -1, 0); }

int CKxUITabCtrl::InsertItem(int index, LPCWSTR text, int image) {
  return InsertItem(TCIF_TEXT | TCIF_IMAGE, index, text, image, 0);
}

int CKxUITabCtrl::InsertItem(UINT mask, int index, LPCWSTR text, int image, LPARAM data) {
  TCITEMW item{mask, 0, 0, const_cast<LPWSTR>(text), 0, image, data};
  return InsertItem(index, &item);
}

int CKxUITabCtrl::InsertItem(int index, TCITEMW* item) {
  InsertFlag(index);
  const int result = int(SendMessage(TCM_INSERTITEMW, WPARAM(index), LPARAM(item)));
  if (m_bClose) CreateCloseButton();
  return result;
}

BOOL CKxUITabCtrl::DeleteItem(int index) {
  if (m_bClose && !m_closeButtons.empty()) {
    CKxUICusButton* last = m_closeButtons.back();
    m_closeButtons.pop_back();
    last->DestroyWindow();
    delete last;
  }
  if (index >= 0 && size_t(index) < m_enabled.size()) m_enabled.erase(m_enabled.begin() + index);
  return CTabCtrl::DeleteItem(index);
}

BOOL CKxUITabCtrl::DeleteAllItems() {
  m_nScrollOffset = 0;
  m_enabled.clear();
  for (CKxUICusButton* button : m_closeButtons) {
    button->DestroyWindow();
    delete button;
  }
  m_closeButtons.clear();
  return CTabCtrl::DeleteAllItems();
}

BOOL CKxUITabCtrl::IsTabEnabled(int index) const {
  return index >= 0 && size_t(index) < m_enabled.size() && m_enabled[size_t(index)];
}

BOOL CKxUITabCtrl::EnableTab(int index, BOOL enable) {
  if (index < 0 || size_t(index) >= m_enabled.size()) return FALSE;
  const BOOL old = m_enabled[size_t(index)];
  m_enabled[size_t(index)] = enable ? 1 : 0;
  if (old != m_enabled[size_t(index)]) {
    CRect r;
    if (GetItemRect(index, &r)) InvalidateRect(&r, FALSE);
  }
  const int current = GetCurSel();
  if (current >= 0 && !IsTabEnabled(current)) {
    int next = -1;
    for (int i = index; i < int(m_enabled.size()) && next < 0; ++i)
      if (m_enabled[size_t(i)]) next = i;
    for (int i = 0; i < int(m_enabled.size()) && next < 0; ++i)
      if (m_enabled[size_t(i)]) next = i;
    if (next >= 0) SetCurSel(next);
  }
  return old;
}

int CKxUITabCtrl::TextWidth(int index) const {
  CString text;
  if (!GetItemString(index, text)) return 0;
  CClientDC dc(const_cast<CKxUITabCtrl*>(this));
  CFont* old = dc.SelectObject(GetFont());
  const int width = dc.GetTextExtent(text).cx;
  dc.SelectObject(old);
  return width;
}

int CKxUITabCtrl::ImageWidth() const {
  HIMAGELIST list = GetImageList();
  int cx = 0, cy = 0;
  return list && ImageList_GetIconSize(list, &cx, &cy) ? cx + 4 : 0;
}

BOOL CKxUITabCtrl::IsScrollerVisible() const { return m_spin.m_hWnd && m_spin.IsWindowVisible(); }

int CKxUITabCtrl::SetCurSel(int index) {
  if (!IsTabEnabled(index)) return -1;
  CRect client;
  GetClientRect(&client);
  if (IsScrollerVisible()) {
    // Scrolled by whole tabs until the tab ends left of the scroller. (Without the scroller every
    // tab is in view and nothing could scroll back.)
    int right = kFirstTabX;
    for (int i = 0; i <= index; ++i) right += TextWidth(i) + ImageWidth() + kTabPadding;
    int offset = 0;
    for (int k = 0; k < index && right - offset + 8 > client.Width() - m_szScroller.cx; ++k)
      offset += TextWidth(k) + kTabPadding;
    m_nScrollOffset = std::max(m_nScrollOffset, offset);
  }
  InvalidateRect(GetTabRect(), TRUE);
  const int result = int(SendMessage(TCM_SETCURSEL, WPARAM(index)));
  if (result != -1 || GetCurSel() == index) {
    if (CWnd* parent = GetParent()) {
      NMHDR nm{m_hWnd, UINT_PTR(GetDlgCtrlID()), TCN_SELCHANGE};
      parent->SendMessage(WM_NOTIFY, WPARAM(GetDlgCtrlID()), LPARAM(&nm));
    }
  }
  return result;
}

BOOL CKxUITabCtrl::GetItemRect(int index, RECT* rect) const {
  if (!CTabCtrl::GetItemRect(index, rect)) return FALSE;
  ::OffsetRect(rect, kShiftX, kShiftY);
  return TRUE;
}

BOOL CKxUITabCtrl::GetItemString(int index, CString& text) const {
  WCHAR buffer[kTextMax + 1] = {};
  TCITEMW item{TCIF_TEXT, 0, 0, buffer, kTextMax};
  if (!GetItem(index, &item)) return FALSE;
  std::u16string s(buffer);
  std::erase(s, u'\n');
  text = CString(s.c_str());
  return TRUE;
}

CImageList* CKxUITabCtrl::GetImageListEx(int) { return nullptr; }

CRect CKxUITabCtrl::GetTabRect() const {
  CRect client;
  GetClientRect(&client);
  return CRect(0, 0, client.Width(), GetRowCount() * (kTabHeight + kShiftY) + 5);
}

LRESULT CKxUITabCtrl::OnGetItemRect(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = Default();
  if (!result || (GetStyle() & TCS_FIXEDWIDTH)) return result;
  auto* r = reinterpret_cast<RECT*>(lParam);
  const int index = int(wParam);
  int x = kFirstTabX;
  for (int i = 0; i < index; ++i) x += TextWidth(i) + ImageWidth() + kTabPadding;
  r->left = x - m_nScrollOffset;
  r->right = x + TextWidth(index) + ImageWidth() + kTabPadding - m_nScrollOffset;
  r->bottom = r->top + kTabHeight;
  return result;
}

LRESULT CKxUITabCtrl::OnHitTest(WPARAM, LPARAM lParam) {
  auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
  if (!info) return -1;
  info->flags = TCHT_NOWHERE;
  for (int i = 0; i < GetItemCount(); ++i) {
    CRect r;
    if (!GetItemRect(i, &r) || !r.PtInRect(info->pt)) continue;
    if (!IsTabEnabled(i)) return -1;
    info->flags = TCHT_ONITEM;
    return i;
  }
  return -1;
}

LRESULT CKxUITabCtrl::OnNcHitTest(CPoint point) {
  ScreenToClient(&point);
  CRect client;
  GetClientRect(&client);
  const int stripBottom = client.top + GetRowCount() * kTabHeight;
  if (point.y < client.top || point.y >= stripBottom) return HTTRANSPARENT;
  if (IsScrollerVisible() && point.x >= m_nScrollerStart) return HTTRANSPARENT;
  return HTCLIENT;
}

void CKxUITabCtrl::OnLButtonDown(UINT, CPoint point) {
  TCHITTESTINFO info{point};
  const int index = HitTest(&info);
  if (index < 0) return;
  m_nHotState = 2;
  m_nHotIndex = index;
  if (index == GetCurSel()) {
    CRect r;
    GetItemRect(index, &r);
    InvalidateRect(&r, TRUE);
    UpdateWindow();
  } else {
    SetCurSel(index);
  }
  if (m_bClose && size_t(index) < m_closeButtons.size()) m_closeButtons[size_t(index)]->Invalidate();
  if (IsScrollerVisible()) m_spin.Invalidate();
}

void CKxUITabCtrl::OnKeyDown(UINT key, UINT, UINT) {
  if (key == VK_LEFT || key == VK_RIGHT) return;
  Default();
}

void CKxUITabCtrl::OnSetFocus(CWnd*) {
  Default();
  InvalidateRect(GetTabRect(), TRUE);
}

void CKxUITabCtrl::OnKillFocus(CWnd*) {
  Default();
  InvalidateRect(GetTabRect(), TRUE);
}

BOOL CKxUITabCtrl::OnSelchanging(NMHDR*, LRESULT*) {
  ::ValidateRect(m_hWnd, nullptr);
  if (GetStyle() & WS_VISIBLE) {
    ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(GetStyle() & ~WS_VISIBLE));
    m_bHidden = TRUE;
  }
  return FALSE;  // the parent hears of it too
}

BOOL CKxUITabCtrl::OnSelchange(NMHDR*, LRESULT* result) {
  const CRect strip = GetTabRect();
  ::ValidateRect(m_hWnd, &strip);
  if (std::exchange(m_bHidden, FALSE)) ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(GetStyle() | WS_VISIBLE));
  if (m_spin.m_hWnd) {
    NMUPDOWN nm{{m_spin.m_hWnd, UINT_PTR(m_spin.GetDlgCtrlID()), UDN_DELTAPOS}, FindLeftDownItem(), 0};
    if (CWnd* parent = m_spin.GetParent()) parent->SendMessage(WM_NOTIFY, WPARAM(m_spin.GetDlgCtrlID()), LPARAM(&nm));
  }
  InvalidateRect(GetTabRect(), TRUE);
  *result = 0;
  return FALSE;
}

// The first tab in view: the smallest left edge that is not negative, a lower row on a tie.
int CKxUITabCtrl::FindLeftDownItem() {
  const int count = GetItemCount();
  int best = 0;
  CRect bestRect(INT_MAX, INT_MIN, INT_MAX, INT_MIN);
  for (int i = 0; i < count - 1; ++i) {
    CRect r;
    if (!GetItemRect(i, &r) || r.left < 0) continue;
    if (r.left < bestRect.left || (r.left == bestRect.left && r.bottom > bestRect.bottom)) {
      best = i;
      bestRect = r;
    }
  }
  return best;
}

void CKxUITabCtrl::OnHScroll(UINT code, UINT pos, CWnd*) {
  if (code != SB_THUMBPOSITION) return;
  int offset = 0;
  for (int i = 0; i < int(short(pos)) && i < GetItemCount(); ++i) offset += TextWidth(i) + kTabPadding;
  m_nScrollOffset = offset;
  InvalidateRect(GetTabRect(), TRUE);
}

void CKxUITabCtrl::OnMouseMove(UINT, CPoint) {
  TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE | TME_HOVER, m_hWnd, 1};
  ::TrackMouseEvent(&tme);
}

void CKxUITabCtrl::OnMouseLeave() {
  if (m_nHotIndex != -1) {
    m_nHotState = 0;
    m_nHotIndex = -1;
  }
}

void CKxUITabCtrl::OnMouseHover(UINT, CPoint point) {
  TCHITTESTINFO info{point};
  m_nHoverIndex = HitTest(&info);
  if (m_nHoverIndex >= 0 && m_nHoverIndex != m_nHotIndex) {
    m_nHotIndex = m_nHoverIndex;
    m_nHotState = 1;
  } else if (m_nHoverIndex < 0) {
    m_nHotState = 0;
    m_nHotIndex = -1;
  }
}

// ---- closing --------------------------------------------------------------------------------------

void CKxUITabCtrl::CreateCloseButton() {
  auto* button = new CKxUICusButton;
  button->Create(this, CRect(0, 0, 0, 0));
  m_closeButtons.push_back(button);
}

LRESULT CKxUITabCtrl::OnCloseTab(WPARAM, LPARAM) {
  CloseTab();
  return 0;
}

void CKxUITabCtrl::CloseTab() {
  if (m_nHoverIndex == -1) return;
  SetCurSel(m_nHoverIndex == m_nHotIndex ? (m_nHotIndex == 0 ? 1 : 0) : m_nHotIndex);
  DeleteItem(m_nHoverIndex);
  m_nHoverIndex = -1;
  Invalidate(FALSE);
}

// ---- drawing --------------------------------------------------------------------------------------

// Validates only: BeginPaint's erase draws everything.
void CKxUITabCtrl::OnPaint() { CPaintDC dc(this); }

BOOL CKxUITabCtrl::OnEraseBkgnd(CDC* dc) {
  Draw(dc);
  return TRUE;
}

void CKxUITabCtrl::InsertItemCore() {
  HWND updown = KxFindChildWindowByClass(m_hWnd, u"msctls_updown32");
  if (!updown) return;
  if (m_spin.m_hWnd == updown) {
    CRect last, client;
    GetClientRect(&client);
    if (GetItemCount() > 0 && GetItemRect(GetItemCount() - 1, &last) && last.right >= client.right)
      m_spin.ShowWindow(SW_SHOWNORMAL);
  } else {
    m_spin.SubclassWindow(updown);
    m_spin.SetAutoDisable(TRUE);
    m_spin.Init();
  }
  m_spin.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CKxUITabCtrl::Draw(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, m_colorMode == COLOR_MODE_GREY ? kBody : RGB(0, 0, 0));
  const int count = GetItemCount();
  if (count == 0) return;
  int top = 0;
  for (int i = 0; i < count; ++i) {
    CRect r;
    if (GetItemRect(i, &r)) top = std::max(top, int(r.bottom));
  }
  const CRect body(client.left + 4, top, client.right - 5, client.bottom - 5);
  dc->FillSolidRect(CRect(body.left + 1, body.top, body.right, body.bottom), kBody);
  dc->FillSolidRect(body.left, body.top - 1, 1, body.Height() + 1, RGB(62, 62, 62));
  dc->FillSolidRect(body.left, body.top - 1, body.Width(), 1, RGB(62, 62, 62));
  dc->FillSolidRect(body.left, body.bottom - 1, body.Width(), 1, RGB(22, 22, 22));
  dc->FillSolidRect(body.right - 1, body.top - 1, 1, body.Height() + 1, RGB(22, 22, 22));
  if (IsScrollerVisible()) {
    m_nScrollerStart = client.right - int(std::floor(m_szScroller.cx * 2.0 / 3.0));
    m_nScrollerTop = body.top + 2;
  } else {
    m_nHotIndex = -1;
    InsertItemCore();
    m_nScrollOffset = IsScrollerVisible() ? m_nScrollOffset : 0;
  }
  const int saved = dc->SaveDC();
  for (int i = 0; i < count; ++i) DrawTab(dc, i, client);
  dc->RestoreDC(saved);
}

void CKxUITabCtrl::DrawTab(CDC* dc, int index, const CRect& client) {
  CRect r;
  GetItemRect(index, &r);
  UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  const bool scroller = IsScrollerVisible();
  const int cutRight = client.right - int(std::floor(m_szScroller.cx * 2.0 / 3.0));
  const bool cut = scroller && r.right >= client.right;
  if (cut) {
    r.right = cutRight;
    format = (format & ~DT_CENTER) | DT_LEFT;
  }
  const bool selected = index == GetCurSel();
  CBitmap& back = m_bmpTab[(selected ? 0 : 2) + (m_colorMode == COLOR_MODE_BLACK ? 0 : 1)];
  BITMAP bm{};
  if (back.m_hObject && back.GetBitmap(&bm) && r.Width() > 0) {
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&back);
    const int x0 = index == 0 ? r.left : r.left + 2;
    const int middle = bm.bmWidth - 6;
    if (cut && GetItemCount() > 1) {
      if (r.right - x0 + 3 >= 0)
        dc->StretchBlt(x0, r.top, std::max(0, int(r.right) - x0), r.Height(), &memory, 3, 0, middle, bm.bmHeight, SRCCOPY);
    } else {
      dc->StretchBlt(x0, r.top, 3, r.Height(), &memory, 0, 0, 3, bm.bmHeight, SRCCOPY);
      dc->StretchBlt(x0 + 3, r.top, r.Width() - 6, r.Height(), &memory, 3, 0, middle, bm.bmHeight, SRCCOPY);
      dc->StretchBlt(r.right - 3, r.top, 3, r.Height(), &memory, bm.bmWidth - 3, 0, 3, bm.bmHeight, SRCCOPY);
    }
    memory.SelectObject(old);
  }
  CRect last;
  if (scroller && GetItemRect(GetItemCount() - 1, &last) && last.right >= client.right && m_bmpSpinFocus.m_hObject) {
    const CRect box(client.right - int(std::floor(m_szScroller.cx * 0.8)), client.top + 4, client.right - 4,
                    client.top + m_szScroller.cy + 5);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&m_bmpSpinFocus);
    dc->BitBlt(box.left, box.top, box.Width(), box.Height(), &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
    dc->ExcludeClipRect(&box);
  }
  DrawImage(dc, index, r);
  CString text;
  GetItemString(index, text);
  CFont* oldFont = dc->SelectObject(GetFont());
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(!IsTabEnabled(index) || !IsWindowEnabled() ? kTextDisabled : selected ? kTextSelected : kTextNormal);
  CRect textRect = r;
  dc->DrawText(text, &textRect, format);
  dc->SelectObject(oldFont);
  if (m_bClose && size_t(index) < m_closeButtons.size()) {
    CRect native;
    CTabCtrl::GetItemRect(index, &native);
    CKxUICusButton* button = m_closeButtons[size_t(index)];
    if (GetItemCount() == 1 || cut) button->MoveWindow(0, 0, 0, 0, FALSE);
    else button->MoveWindow(native.right - 6, native.top + 7, 11, 11, FALSE);
  }
}

void CKxUITabCtrl::DrawImage(CDC* dc, int index, const CRect& r) {
  TCITEMW item{TCIF_IMAGE};
  if (!GetItem(index, &item) || item.iImage < 0) return;
  CImageList* list = GetImageListEx(index);
  HIMAGELIST images = list ? list->m_hImageList : GetImageList();
  if (!images) return;
  ImageList_Draw(images, item.iImage, dc->m_hDC, r.left + (index == 0 ? 4 : 6), r.top + 3, ILD_TRANSPARENT);
}
