// The skinned push button and the tab close button (see KxUIButton.h).
#include "KxUIButton.h"

#include <cstring>
#include <vector>

#include "KxUIControlHelpers.h"
#include "KxUIFont.h"

namespace {

constexpr COLORREF kText = RGB(220, 220, 220);
constexpr COLORREF kDisabledText = RGB(108, 108, 108);
constexpr COLORREF kPressedFrame = RGB(0, 120, 216);
constexpr COLORREF kFocusFrame = RGB(38, 82, 128);

CSize WindowSizeFor(int size, int clientWidth) {
  switch (size) {
    case 1: return {64, 38};
    case 2: return {64, 52};
    case 3: return {180, 26};
    case 4: return {clientWidth < 8 ? 8 : clientWidth, 26};
    default: return {64, 26};
  }
}

// The momentary-state index of an item: 2 pressed, 0 disabled, 1 hover, 3 normal.
int DrawStateOf(UINT itemState, BOOL hover) {
  if (itemState & ODS_SELECTED) return KX_DRAW_PRESSED;
  if (itemState & ODS_DISABLED) return KX_DRAW_DISABLED;
  return hover ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
}

SIZE SizeOf(CBitmap& bitmap) {
  BITMAP bm{};
  if (!bitmap.m_hObject || !bitmap.GetBitmap(&bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

void Blend(CDC* dc, CDC* source, CBitmap& icon, int x, int y) {
  const SIZE size = SizeOf(icon);
  CBitmap* old = source->SelectObject(&icon);
  dc->AlphaBlend(x, y, size.cx, size.cy, source, 0, 0, size.cx, size.cy, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  source->SelectObject(old);
}

}  // namespace

IMPLEMENT_DYNAMIC(CKxUIButton, CButton)

BEGIN_MESSAGE_MAP(CKxUIButton, CButton)
  ON_WM_CREATE()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
  ON_WM_LBUTTONUP()
  ON_WM_LBUTTONDOWN()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CKxUIButton::~CKxUIButton() {
  for (CBitmap& b : m_customBmp) b.DeleteObject();
  m_memBitmap.DeleteObject();
  m_memDC.DeleteDC();
}

BOOL CKxUIButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                         KX_BUTTON_STYLE buttonStyle, KX_BUTTON_SIZE size) {
  m_style = buttonStyle;
  m_size = size;
  m_nCreateWidth = rect.right - rect.left;
  if (buttonStyle == 1 || buttonStyle == 3) m_bToggle = TRUE;
  return CButton::Create(caption, style, rect, parent, id);
}

void CKxUIButton::SetButtonStyle(KX_BUTTON_STYLE style) {
  m_style = style;
  m_bToggle = style == 1 || style == 3;
}

void CKxUIButton::UpdateControlState(KX_CONTROL_STATE state) {
  if (state == m_controlState) return;
  m_controlState = state;
  Invalidate(FALSE);
}

CBitmap* CKxUIButton::FaceBitmap(int style, int size, int controlState, int drawState) {
  if (style < 0 || style > 3 || size < 0 || size > 3 || (controlState != 0 && controlState != 1)) return nullptr;
  LoadSkinImages();
  CBitmap* face = &ButtonFaces[ButtonFaceIndex(style, size, controlState, drawState)];
  return face->m_hObject ? face : nullptr;
}

void CKxUIButton::SetUp(int width) {
  // The type bits are replaced: or-ing BS_OWNERDRAW onto some types (a radio button's) makes no type.
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  const CSize size = WindowSizeFor(m_size, width);
  SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_DEFAULT)->m_hObject), TRUE);
}

BOOL CKxUIButton::TryToCreateCompatibleDC() {
  CClientDC dc(this);
  if (!m_memDC.m_hDC && !m_memDC.CreateCompatibleDC(&dc)) return FALSE;
  if (!m_memBitmap.m_hObject) {
    CRect client;
    GetClientRect(&client);
    m_memBitmap.CreateCompatibleBitmap(&dc, client.Width(), client.Height());
  }
  return m_memBitmap.m_hObject != nullptr;
}

int CKxUIButton::ClientWidth() const {
  CRect client;
  GetClientRect(&client);
  return client.Width();
}

void CKxUIButton::PreSubclassWindow() {
  // While the button is being created its client area is still empty: its creation width holds.
  SetUp(ClientWidth() > 0 ? ClientWidth() : m_nCreateWidth);
  TryToCreateCompatibleDC();
  CButton::PreSubclassWindow();
}

int CKxUIButton::OnCreate(LPCREATESTRUCTW create) {
  if (CButton::OnCreate(create) == -1) return -1;
  SetUp(create->cx);
  // Made again at the new size (also when the first set-up, on an empty client area, could not).
  m_memBitmap.DeleteObject();
  TryToCreateCompatibleDC();
  return 0;
}

void CKxUIButton::Draw(CBitmap* bitmap, int x, int y, int cx, int cy) {
  m_memDC.DrawState(CPoint(x, y), CSize(cx, cy), HBITMAP(bitmap->m_hObject), DSS_NORMAL);
}

void CKxUIButton::DrawItem(DRAWITEMSTRUCT* item) {
  CDC* dc = CDC::FromHandle(item->hDC);
  const CRect rect(item->rcItem);
  const int state = DrawStateOf(item->itemState, m_bHover);
  const BOOL pressed = (item->itemState & ODS_SELECTED) != 0;

  if (m_memDC.m_hDC && m_memBitmap.m_hObject) {
    const int row = m_size == KX_BUTTON_SIZE_FIT ? 0 : m_size;
    if (CBitmap* face = FaceBitmap(m_style, row, m_controlState, state)) {
      CBitmap* old = m_memDC.SelectObject(face);
      if (m_size == KX_BUTTON_SIZE_FIT) {
        const SIZE bm = SizeOf(*face);
        const int w = rect.Width(), h = rect.Height();
        dc->StretchBlt(rect.left, rect.top, 3, h, &m_memDC, 0, 0, 3, bm.cy, SRCCOPY);
        dc->StretchBlt(rect.left + 3, rect.top, w - 6, h, &m_memDC, 3, 0, 1, bm.cy, SRCCOPY);
        dc->StretchBlt(rect.right - 3, rect.top, 3, h, &m_memDC, bm.cx - 3, 0, 3, bm.cy, SRCCOPY);
      } else {
        dc->BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), &m_memDC, 0, 0, SRCCOPY);
      }
      m_memDC.SelectObject(old);
    } else {
      // No skin bitmap for this combination: the dark panel colour.
      dc->FillSolidRect(&rect, 0x4E4E4E);
    }
  }

  CString text;
  GetWindowText(text);
  const COLORREF color = IsWindowEnabled() ? kText : kDisabledText;
  CBitmap& icon = m_customBmp[state];
  const BOOL hasIcon = m_iconStyle != BUTTON_ICON_NONE && icon.m_hObject && m_memDC.m_hDC;
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  const COLORREF oldColor = dc->SetTextColor(color);
  CFont* font = GetFont();  // the item's DC need not carry the button's font
  CFont* oldFont = font ? dc->SelectObject(font) : nullptr;
  if (m_iconStyle == BUTTON_ICON_ONLY) {
    if (hasIcon) {
      const SIZE size = SizeOf(icon);
      Blend(dc, &m_memDC, icon, rect.left + (rect.Width() - size.cx) / 2, rect.top + (rect.Height() - size.cy) / 2);
    }
  } else if (m_iconStyle == BUTTON_ICON_NONE || !hasIcon) {
    CRect textRect = rect;
    if (pressed) textRect.top += 1;
    dc->DrawText(text, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  } else {
    const SIZE size = SizeOf(icon);
    // Measured on the memory DC, whose font is that DC's default one.
    const CSize textSize = m_memDC.GetTextExtent(text);
    const int x = rect.left + (rect.Width() - (size.cx + textSize.cx)) / 2;
    Blend(dc, &m_memDC, icon, x, rect.top + (rect.Height() - size.cy) / 2);
    CRect textRect(x + size.cx, rect.top, rect.right, rect.bottom);
    if (pressed) textRect.top += 1;
    dc->DrawText(text, &textRect, DT_VCENTER | DT_SINGLELINE);
  }
  if (oldFont) dc->SelectObject(oldFont);
  dc->SetTextColor(oldColor);
  dc->SetBkMode(oldMode);

  if (pressed) KxFrameRect(dc, rect, kPressedFrame);
  if (item->itemState & ODS_FOCUS) {
    CRect inner = rect;
    inner.DeflateRect(3, 3);
    KxFrameRect(dc, inner, kFocusFrame);
  }
}

void CKxUIButton::OnMouseMove(UINT flags, CPoint point) {
  KxRequestHoverTracking(m_hWnd, m_bTracking);
  CButton::OnMouseMove(flags, point);
}

void CKxUIButton::OnMouseHover(UINT, CPoint) {
  m_bHover = TRUE;
  Invalidate(FALSE);
}

void CKxUIButton::OnMouseLeave() {
  m_bHover = FALSE;
  m_bTracking = FALSE;
  Invalidate(FALSE);
}

void CKxUIButton::OnLButtonDown(UINT flags, CPoint point) {
  SetCapture();
  m_bPressed = TRUE;
  CButton::OnLButtonDown(flags, point);
  Invalidate(FALSE);
}

void CKxUIButton::OnLButtonUp(UINT flags, CPoint point) {
  CRect client;
  GetClientRect(&client);
  if (m_bToggle && m_bPressed && client.PtInRect(point)) {
    m_controlState = m_controlState == KX_CONTROL_OFF ? KX_CONTROL_ON : KX_CONTROL_OFF;
    Invalidate(FALSE);
  }
  CButton::OnLButtonUp(flags, point);
  ReleaseCapture();
  m_bPressed = FALSE;
}

CDialog* CKxUIButton::DefaultOwner() const { return DYNAMIC_DOWNCAST(CDialog, GetParentOwner()); }

void CKxUIButton::OnSetFocus(CWnd* old) {
  CButton::OnSetFocus(old);
  if (CDialog* dialog = DefaultOwner()) {
    m_nSavedDefId = LOWORD(dialog->SendMessage(DM_GETDEFID));
    dialog->SendMessage(DM_SETDEFID, WPARAM(GetDlgCtrlID()));
  }
}

void CKxUIButton::OnKillFocus(CWnd* next) {
  CButton::OnKillFocus(next);
  if (CDialog* dialog = DefaultOwner()) dialog->SendMessage(DM_SETDEFID, WPARAM(m_nSavedDefId));
}

HBITMAP CKxUIButton::LoadPremultipliedImage(LPCWSTR file) {
  CImage image;
  if (!file || image.Load(file) != S_OK) return nullptr;
  const int w = image.GetWidth(), h = image.GetHeight();
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
  std::vector<BYTE> bits(size_t(w) * h * 4);
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, image, 0, UINT(h), bits.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != h) return nullptr;
  // The decoder hands 32-bit pixels with straight alpha (255 for a picture without alpha).
  for (size_t i = 0; i < bits.size(); i += 4)
    for (int c = 0; c < 3; ++c) bits[i + c] = BYTE(bits[i + c] * bits[i + 3] / 255);
  void* target = nullptr;
  HBITMAP result = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &target, nullptr, 0);
  if (result) std::memcpy(target, bits.data(), bits.size());
  return result;
}

void CKxUIButton::SetCustomBmp(ButtonIconStyle iconStyle, LPCWSTR normalFile, LPCWSTR hoverFile,
                               LPCWSTR pressedFile, LPCWSTR disabledFile) {
  m_iconStyle = iconStyle;
  if (iconStyle == BUTTON_ICON_NONE || !normalFile) return;
  const LPCWSTR files[4] = {disabledFile ? disabledFile : normalFile, hoverFile ? hoverFile : normalFile,
                            pressedFile ? pressedFile : normalFile, normalFile};
  for (int slot = 0; slot < 4; ++slot) {
    HBITMAP bitmap = LoadPremultipliedImage(files[slot]);
    if (!bitmap) {
      m_iconStyle = BUTTON_ICON_NONE;
      return;
    }
    m_customBmp[slot].DeleteObject();
    m_customBmp[slot].Attach(bitmap);
  }
}

// ---- CKxUICusButton ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUICusButton, CKxUIButton)
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CKxUICusButton::CKxUICusButton() {
  m_closeBmp[0].LoadBitmap(615);
  m_closeBmp[1].LoadBitmap(613);
  m_closeBmp[2].LoadBitmap(614);
  m_closeBmp[3].LoadBitmap(627);
}

CKxUICusButton::~CKxUICusButton() {
  for (CBitmap& b : m_closeBmp) b.DeleteObject();
}

BOOL CKxUICusButton::Create(CWnd* tab, const RECT& rect) {
  m_style = KX_BUTTON_STYLE_0;
  m_size = KX_BUTTON_SIZE_FIT;
  m_nCreateWidth = rect.right - rect.left;
  return CButton::Create(u"", WS_CHILD | WS_VISIBLE, rect, tab, kId);
}

void CKxUICusButton::DrawItem(DRAWITEMSTRUCT* item) {
  const int index = (item->itemState & ODS_SELECTED) ? 2 : (IsWindowEnabled() && m_bHover) ? 1 : 0;
  CBitmap& bitmap = m_closeBmp[index];
  if (!bitmap.m_hObject) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return;
  const SIZE size = SizeOf(bitmap);
  CBitmap* old = memory.SelectObject(&bitmap);
  const CRect rect(item->rcItem);
  dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0, size.cx, size.cy, SRCCOPY);
  memory.SelectObject(old);
}

void CKxUICusButton::OnLButtonUp(UINT flags, CPoint point) {
  CRect client;
  GetClientRect(&client);
  if (!client.PtInRect(point)) {
    CKxUIButton::OnLButtonUp(flags, point);
    return;
  }
  // The press ends before the parent hears of it: the parent may close the tab and this button with it.
  HWND parent = ::GetParent(m_hWnd);
  m_bPressed = FALSE;
  SendMessage(BM_SETSTATE, FALSE);
  ReleaseCapture();
  if (parent) ::SendMessageW(parent, kCloseMessage, 0, 0);
}
