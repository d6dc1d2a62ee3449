// The skinned tree control.
//
// Each item is drawn whole at its item pre-paint stage: the row in its colours, the image left of the
// label, the label, the dotted lines to its parent and siblings and, for an item with children, the
// skin glyph centred on its line. The glyphs are the state image list of the native tree (expanded x 4
// + draw state); the rectangles of the buttons painted since the last erase are kept, so that the
// pointer over one makes it hot and a press on it shows it pressed.
#include "KxUITreeCtrl.h"

#include <tuple>

#include "KxUIFont.h"
#include "KxUIImage.h"
#include "KxUIListCtrl.h"

namespace {

constexpr int kTextMax = 512;
constexpr int kEllipsisRoom = 4;  // DrawTextW with DT_MODIFYSTRING writes at most this many more

}  // namespace

BEGIN_MESSAGE_MAP(CKxUITreeCtrl, CTreeCtrl)
  ON_WM_CREATE()
  ON_WM_GETDLGCODE()
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, CustumDraw)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CKxUITreeCtrl::~CKxUITreeCtrl() {
  m_buttons.clear();
  m_nativeNormal.Detach();  // the tree's list, not ours
}

CImageList* CKxUITreeCtrl::NativeNormalList() const {
  m_nativeNormal.m_hImageList = GetImageList(TVSIL_NORMAL);
  return m_nativeNormal.m_hImageList ? &m_nativeNormal : nullptr;
}

COLORREF CKxUITreeCtrl::SetTextColor(int index, COLORREF color) {
  COLORREF old = 0;
  if (!KxStoreColor(m_clrText, index, color, old)) return 0;
  if (m_hWnd) {
    CTreeCtrl::SetTextColor(m_clrText[0]);
    Invalidate(TRUE);
  }
  return old;
}

COLORREF CKxUITreeCtrl::GetTextColor(int index) const { return index >= 0 && index <= 2 ? m_clrText[index] : 0; }

COLORREF CKxUITreeCtrl::SetBackgroundColor(int index, COLORREF color) {
  COLORREF old = 0;
  if (!KxStoreColor(m_clrBackground, index, color, old)) return 0;
  if (m_hWnd) {
    CTreeCtrl::SetBkColor(m_clrBackground[0]);
    Invalidate(TRUE);
  }
  return old;
}

COLORREF CKxUITreeCtrl::GetBackgroundColor(int index) const {
  return index >= 0 && index <= 2 ? m_clrBackground[index] : 0;
}

void CKxUITreeCtrl::SetSelectedImageList(CImageList* focused, CImageList* unfocused, int) {
  m_pSelectedImageList[0] = focused;
  m_pSelectedImageList[1] = unfocused;
}

BOOL CKxUITreeCtrl::SetDefaultColor() {
  for (int i = 0; i < 3; ++i) SetTextColor(i, RGB(255, 255, 255));
  SetBackgroundColor(0, RGB(59, 59, 59));
  SetBackgroundColor(1, RGB(0, 120, 216));
  SetBackgroundColor(2, RGB(38, 87, 128));
  KxSetDarkControlEdges(m_ncPainter);
  return TRUE;
}

void CKxUITreeCtrl::PreSubclassWindow() {
  m_ncPainter.InstallCustomNCPainter(this);
  SetDefaultColor();
  SetFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3), TRUE);
  ModifyStyle(0, WS_BORDER);
  ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES);
  LoadSkinImages();
  BITMAP bm{};
  if (!TreeGlyphs[7].m_hObject || !TreeGlyphs[7].GetBitmap(&bm)) bm.bmWidth = bm.bmHeight = kGlyphSize;
  if (!m_expanderImages.m_hImageList && !m_expanderImages.Create(bm.bmWidth, bm.bmHeight, ILC_COLOR32 | ILC_MASK, 8, 8))
    return;
  // Plus glyphs (elements 4-7), then minus (0-3), each by draw state.
  for (int element : {4, 5, 6, 7, 0, 1, 2, 3}) m_expanderImages.Add(&TreeGlyphs[element], RGB(0, 0, 0));
  SetImageList(&m_expanderImages, TVSIL_STATE);
  CWnd::PreSubclassWindow();
}

int CKxUITreeCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CTreeCtrl::OnCreate(cs) == -1) return -1;
  SetDefaultColor();
  SetFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3), TRUE);
  return 0;
}

CImageList* CKxUITreeCtrl::GetImageListEx(const TVITEMW& item) const {
  CImageList* normal = NativeNormalList();
  CImageList* list = normal;
  if (item.state & TVIS_SELECTED) list = m_pSelectedImageList[::GetFocus() == m_hWnd ? 0 : 1];
  return list ? list : normal;
}

void CKxUITreeCtrl::CustumDraw(NMHDR* header, LRESULT* result) {
  auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
  } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
    DrawViewItem(draw);
    *result = CDRF_SKIPDEFAULT;
  }
}

BOOL CKxUITreeCtrl::DrawViewItem(NMTVCUSTOMDRAW* draw) {
  CDC* dc = CDC::FromHandle(draw->nmcd.hdc);
  const auto handle = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
  WCHAR text[kTextMax + kEllipsisRoom] = {};
  TVITEMW item{TVIF_TEXT | TVIF_IMAGE | TVIF_STATE | TVIF_HANDLE | TVIF_SELECTEDIMAGE, handle, 0, UINT(-1), text,
               kTextMax};
  if (!GetItem(&item)) return TRUE;
  const bool focused = ::GetFocus() == m_hWnd;
  COLORREF textColor, background;
  int image;
  if (item.state & TVIS_SELECTED) {
    textColor = m_clrText[focused ? 1 : 2];
    background = m_clrBackground[focused ? 1 : 2];
    image = item.iSelectedImage + (!m_bIconPaintUseMask && !focused ? 1 : 0);
  } else if (item.state & TVIS_DROPHILITED) {
    textColor = m_clrText[1];
    background = m_clrBackground[1];
    image = item.iSelectedImage;
  } else {
    textColor = m_clrText[0];
    background = m_clrBackground[0];
    image = item.iImage;
  }
  CRect row, label;
  GetItemRect(handle, &row, FALSE);
  dc->FillSolidRect(&row, background);
  GetItemRect(handle, &label, TRUE);
  if (GetImageListEx(item)) DrawItemImage(dc, label, image, item);
  else label.OffsetRect(5, 0);
  label.OffsetRect(3, 0);
  DrawItemText(dc, label, text, textColor);
  DrawTreeLine(dc, handle);
  return TRUE;
}

BOOL CKxUITreeCtrl::DrawItemImage(CDC* dc, const CRect& label, int image, const TVITEMW& item) {
  CImageList* list = GetImageListEx(item);
  if (!list) return FALSE;
  IMAGEINFO info{};
  list->GetImageInfo(0, &info);
  list->Draw(dc, image, CPoint(label.left - (info.rcImage.right - info.rcImage.left), label.top), ILD_TRANSPARENT);
  return TRUE;
}

BOOL CKxUITreeCtrl::DrawItemText(CDC* dc, const CRect& rect, LPWSTR text, COLORREF color) {
  dc->SetTextColor(color);
  dc->SetBkMode(TRANSPARENT);
  CRect r = rect;
  dc->DrawText(text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  return TRUE;
}

BOOL CKxUITreeCtrl::DrawTreeLine(CDC* dc, HTREEITEM item) {
  if (!item) return FALSE;
  const DWORD style = GetStyle();
  const bool hasButtons = style & TVS_HASBUTTONS, hasLines = style & TVS_HASLINES, atRoot = style & TVS_LINESATROOT;
  CRect label;
  GetItemRect(item, &label, TRUE);
  int w = 0;
  if (CImageList* normal = NativeNormalList()) {
    IMAGEINFO info{};
    if (normal->GetImageInfo(0, &info)) w = info.rcImage.right - info.rcImage.left;
  } else {
    label.OffsetRect(5, 0);
  }
  const int d = int(GetIndent());
  const int x0 = label.left - w;
  int x = x0 + (w >> 1) - d;
  const int middle = label.top + ((label.bottom - label.top) >> 1);
  const HTREEITEM parent = GetParentItem(item);
  if (hasLines) {
    LOGBRUSH brush{BS_SOLID, RGB(255, 255, 255), 0};
    HPEN pen = ::ExtCreatePen(PS_GEOMETRIC | PS_DOT, ::MulDiv(1, dc->GetDeviceCaps(LOGPIXELSY), 72), &brush, 0, nullptr);
    HGDIOBJ old = ::SelectObject(dc->m_hDC, pen);
    if (parent || atRoot) {
      dc->MoveTo(x0 - 2, middle);
      dc->LineTo(x, middle);
      if (parent || GetNextItem(item, TVGN_PREVIOUS)) dc->MoveTo(x, label.top);
      dc->LineTo(x, GetNextSiblingItem(item) ? label.bottom : middle);
    }
    for (HTREEITEM ancestor = parent; ancestor; ancestor = GetParentItem(ancestor)) {
      x -= d;
      if ((GetParentItem(ancestor) || atRoot) && GetNextSiblingItem(ancestor)) {
        dc->MoveTo(x, label.top);
        dc->LineTo(x, label.bottom);
      }
    }
    ::SelectObject(dc->m_hDC, old);
    ::DeleteObject(pen);
  }
  if (hasButtons && ItemHasChildren(item)) {
    CRect button = label;
    button.OffsetRect(-(((w + kGlyphSize) >> 1) + d), (label.Height() - kGlyphSize) >> 1);
    button.right = button.left + kGlyphSize;
    button.bottom = button.top + kGlyphSize;
    DrawButtons(dc, button, (GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0);
  }
  return TRUE;
}

BOOL CKxUITreeCtrl::DrawButtons(CDC* dc, const CRect& button, BOOL expanded) {
  if (!m_expanderImages.m_hImageList) return FALSE;  // nothing to paint or track without the glyphs
  const int base = expanded ? 4 : 0;
  IMAGEINFO info{};
  m_expanderImages.GetImageInfo(base, &info);
  const CRect painted(button.TopLeft(),
                      CSize(info.rcImage.right - info.rcImage.left, info.rcImage.bottom - info.rcImage.top));
  int image = base;
  if (IsWindowEnabled()) {
    if (painted.PtInRect(m_ptPointer)) {
      m_rcHot = painted;
      image = base + (m_bPressed ? KX_DRAW_PRESSED : KX_DRAW_HOVER);
    } else {
      image = base + KX_DRAW_NORMAL;
    }
  }
  CRect client;
  GetClientRect(&client);
  if (painted.left >= 0 && painted.top >= 0 && painted.right < client.right && painted.bottom < client.bottom)
    m_buttons.insert(painted);
  m_expanderImages.Draw(dc, image, button.TopLeft(), ILD_TRANSPARENT);
  return TRUE;
}

void CKxUITreeCtrl::OnMouseMove(UINT, CPoint point) {
  m_ptPointer = point;
  if (m_bHot) {
    if (m_rcHot.PtInRect(point)) {
      Default();
      return;
    }
    InvalidateRect(&m_rcHot, TRUE);
    m_bHot = FALSE;
  }
  for (const CRect& r : m_buttons) {
    if (!r.PtInRect(point)) continue;
    m_rcHot = r;
    InvalidateRect(&m_rcHot, TRUE);
    m_bHot = TRUE;
    break;
  }
  Default();
}

void CKxUITreeCtrl::OnLButtonDown(UINT, CPoint) {
  if (m_bHot) {
    m_bPressed = TRUE;
    InvalidateRect(&m_rcHot, TRUE);
  }
  Default();
}

void CKxUITreeCtrl::OnLButtonUp(UINT, CPoint) {
  if (m_bHot) m_bPressed = FALSE;
  InvalidateRect(&m_rcHot, TRUE);
  Default();
}

BOOL CKxUITreeCtrl::OnEraseBkgnd(CDC*) {
  m_buttons.clear();
  return BOOL(Default());
}
