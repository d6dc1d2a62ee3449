// The skinned slider and spin box.
//
// The slider lets the native trackbar lay out and move its thumb and draws every part itself in the
// custom-draw stages: the ground and the five tics when the channel's post-paint comes (so they lie
// under the thumb), the channel from three pieces, the thumb from its state's bitmap. The spin box
// composes its two arrows from skin strips in a memory bitmap at each paint and follows the native
// position through UDN_DELTAPOS, from which it knows which arrow steps and whether a range end is
// reached.
#include "KxUISliderCtrl.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Thumb: normal, pressed, disabled, hover; channel: left end, centre, right end.
constexpr UINT kThumbNormal = 5330, kThumbPressed = 5332, kThumbDisabled = 5333, kThumbHover = 5334;
constexpr UINT kChannelLeft = 5335, kChannelCentre = 5336, kChannelRight = 5337;
constexpr COLORREF kSliderGround = RGB(142, 142, 142), kTicColor = RGB(62, 62, 62);

SIZE SizeOf(CBitmap& bitmap) {
  BITMAP bm{};
  if (!bitmap.m_hObject || !bitmap.GetBitmap(&bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// A bitmap of the resource chain drawn at (x, y), its own size or stretched to `cx` x `cy`.
void DrawResourceBitmap(CDC* dc, UINT id, int x, int y, int cx = -1, int cy = -1) {
  CBitmap bitmap;
  if (!bitmap.LoadBitmap(id)) return;
  const SIZE size = SizeOf(bitmap);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(&bitmap);
  if (cx < 0) dc->BitBlt(x, y, size.cx, size.cy, &memory, 0, 0, SRCCOPY);
  else dc->StretchBlt(x, y, cx, cy, &memory, 0, 0, size.cx, size.cy, SRCCOPY);
  memory.SelectObject(old);
}

int BitmapWidth(UINT id) {
  CBitmap bitmap;
  return bitmap.LoadBitmap(id) ? int(SizeOf(bitmap).cx) : 0;
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// ---- CKxUISliderCtrl ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUISliderCtrl, CSliderCtrl)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
  ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

CKxUISliderCtrl::CKxUISliderCtrl() {
  m_pLabelFont = new CFont;
  m_pLabelFont->CreateFont(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN, u"Arial");
}

CKxUISliderCtrl::~CKxUISliderCtrl() { delete m_pLabelFont; }

BOOL CKxUISliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, SliderStyle sliderStyle) {
  m_sliderStyle = sliderStyle;
  return CSliderCtrl::Create(style, rect, parent, id);
}

void CKxUISliderCtrl::SetRange(int min, int max, BOOL) {
  if (min < max) {
    m_nRangeMin = min;
    m_nRangeMax = max;
  } else {
    m_nRangeMin = 0;
    m_nRangeMax = 255;
  }
  CSliderCtrl::SetRange(m_nRangeMin, m_nRangeMax, FALSE);
}

void CKxUISliderCtrl::SetRangeMin(int min, BOOL redraw) {
  m_nRangeMin = min;
  SendMessage(TBM_SETRANGEMIN, redraw, min);
}

void CKxUISliderCtrl::SetRangeMax(int max, BOOL redraw) {
  m_nRangeMax = max;
  SendMessage(TBM_SETRANGEMAX, redraw, max);
}

void CKxUISliderCtrl::SetTicFreq(int freq) {
  m_nTicFreq = freq;
  if (m_hWnd) SendMessage(TBM_SETTICFREQ, WPARAM(freq));
}

UINT CKxUISliderCtrl::GetNumTics() const {
  const int range = m_nRangeMax - m_nRangeMin;
  if (m_nTicFreq <= 0) return 2;
  if (range < m_nTicFreq) return 2;
  return UINT(range / m_nTicFreq + 1 + (range % m_nTicFreq ? 1 : 0));
}

int CKxUISliderCtrl::GetTicPos(int tic) const {
  if (tic <= 0) return m_nRangeMin;
  if (tic > m_nTicCount) return m_nRangeMax;
  if (m_nRangeMax - m_nRangeMin < m_nTicFreq) return tic == 2 ? m_nRangeMax : m_nRangeMin;
  return tic < m_nTicCount ? m_nRangeMin + m_nTicFreq * (tic - 1) : m_nRangeMax;
}

void CKxUISliderCtrl::PreSubclassWindow() {
  ModifyStyle(TBS_AUTOTICKS | TBS_VERT | TBS_ENABLESELRANGE, TBS_NOTICKS);
  CRect r;
  GetWindowRect(&r);
  SetWindowPos(nullptr, 0, 0, r.Width(), kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
  CWnd::PreSubclassWindow();
}

void CKxUISliderCtrl::OnMouseMove(UINT, CPoint point) {
  CRect thumb;
  GetThumbRect(&thumb);
  const BOOL hover = thumb.PtInRect(point);
  if (hover != m_bHover) {
    m_bHover = hover;
    Invalidate(FALSE);
  }
  Default();
}

void CKxUISliderCtrl::CalculateTicRect() {
  m_rcFirstTic = CRect(m_rcChannel.left + 3, m_rcChannel.bottom + 4, m_rcChannel.left + 5, m_rcChannel.bottom + 10);
  m_rcLastTic = CRect(m_rcChannel.right - 5, m_rcChannel.bottom + 4, m_rcChannel.right - 3, m_rcChannel.bottom + 10);
}

void CKxUISliderCtrl::CalculateMidChannelRect() {
  m_rcMidChannel = m_rcChannel;
  m_rcMidChannel.left += BitmapWidth(kChannelLeft);
  m_rcMidChannel.right -= BitmapWidth(kChannelRight);
}

void CKxUISliderCtrl::OnCustomDraw(NMHDR* header, LRESULT* result) {
  auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
  CDC* dc = CDC::FromHandle(draw->hdc);
  if (m_bLayoutPending) {
    GetChannelRect(&m_rcChannel);
    GetThumbRect(&m_rcThumb);
    CalculateTicRect();
    CalculateMidChannelRect();
    m_bLayoutPending = FALSE;
  }
  *result = 0;
  switch (draw->dwDrawStage) {
    case CDDS_PREPAINT:
    case CDDS_POSTPAINT: *result = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT; return;
    case CDDS_PREERASE:
    case CDDS_POSTERASE: return;
    case CDDS_ITEMPREPAINT:
      if (draw->dwItemSpec == TBCD_TICS) {
        *result = CDRF_SKIPDEFAULT;
      } else if (draw->dwItemSpec == TBCD_THUMB) {
        // Any item state (a press, or the focus on the control) shows the pressed thumb.
        const UINT id = draw->uItemState != 0 ? kThumbPressed
                        : !IsWindowEnabled()                ? kThumbDisabled
                        : m_bHover                          ? kThumbHover
                                                            : kThumbNormal;
        DrawResourceBitmap(dc, id, draw->rc.left, draw->rc.top);
        *result = CDRF_SKIPDEFAULT;
      } else if (draw->dwItemSpec == TBCD_CHANNEL) {
        *result = CDRF_NOTIFYPOSTPAINT;
      }
      return;
    case CDDS_ITEMPOSTPAINT:
      if (draw->dwItemSpec == TBCD_CHANNEL) {
        DrawBkGround(dc);
        DrawChannel(dc, CRect(draw->rc));
        *result = CDRF_SKIPDEFAULT;
      }
      return;
  }
}

void CKxUISliderCtrl::DrawBkGround(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, kSliderGround);
  dc->SetBkColor(kSliderGround);
  if (m_sliderStyle > STYLE_NO_TICS) DrawMiddleTics(dc, IsWindowEnabled() ? kTicColor : RGB(255, 255, 255));
}

void CKxUISliderCtrl::DrawChannel(CDC* dc, const CRect& item) {
  DrawResourceBitmap(dc, kChannelLeft, item.left, item.top);
  CBitmap centre;
  const int height = centre.LoadBitmap(kChannelCentre) ? int(SizeOf(centre).cy) : 0;
  DrawResourceBitmap(dc, kChannelCentre, m_rcMidChannel.left, item.top, m_rcMidChannel.Width(), height);
  DrawResourceBitmap(dc, kChannelRight, m_rcMidChannel.right, item.top);
}

void CKxUISliderCtrl::DrawMiddleTics(CDC* dc, COLORREF color) {
  const int n = m_nTicCount;
  const int step = (m_rcLastTic.left - m_rcFirstTic.right) / (n - 1) + 1;
  for (int k = 1; k <= n; ++k) {
    CRect tic = k == 1 ? m_rcFirstTic
              : k == n ? m_rcLastTic
                       : CRect(m_rcFirstTic.right + (k - 1) * step - 2, m_rcFirstTic.top + 1,
                               m_rcFirstTic.right + (k - 1) * step, m_rcFirstTic.bottom);
    DrawTics(dc, tic, color);
    if (m_sliderStyle == STYLE_TICS_LABELS) DrawTicsText(dc, tic, k, color);
  }
}

void CKxUISliderCtrl::DrawTics(CDC* dc, const CRect& tic, COLORREF color) { dc->FillSolidRect(&tic, color); }

void CKxUISliderCtrl::DrawTicsText(CDC* dc, const CRect& tic, int index, COLORREF color) {
  CString label;
  label.Format(u"%d", GetTicPos(index));
  CFont* old = dc->SelectObject(m_pLabelFont);
  TEXTMETRICW tm{};
  dc->GetTextMetrics(&tm);
  // Centred on a width for its characters; a label of five characters or more shows its first two
  // and "...". The count is the label's own characters.
  int count = label.GetLength();
  if (count >= 5) {
    label = label.Left(2) + u"...";
    count = label.GetLength();
  }
  const int width = count * tm.tmAveCharWidth + 2;
  const int centre = (tic.left + tic.right) / 2;
  CRect r(centre - width / 2, tic.bottom + 1, centre - width / 2 + width, tic.bottom + tm.tmHeight + 3);
  if (index == m_nTicCount) r.right += 3;
  dc->SetTextColor(color);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(label, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  dc->SelectObject(old);
}

// ---- CKxUISpinCtrl --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUISpinCtrl, CSpinButtonCtrl)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_NOTIFY_REFLECT(UDN_DELTAPOS, OnDeltapos)
  ON_WM_CREATE()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
END_MESSAGE_MAP()

CKxUISpinCtrl::~CKxUISpinCtrl() = default;

void CKxUISpinCtrl::SetSpinSize(KX_SPINBOX_SIZE size) {
  if (m_bPainted) return;
  m_size = size;
  m_bPainted = TRUE;
}

BOOL CKxUISpinCtrl::SetAutoDisable(BOOL autoDisable) {
  const BOOL old = std::exchange(m_bAutoDisable, autoDisable);
  if (m_hWnd) Init();
  return old;
}

void CKxUISpinCtrl::SetTabCtrl(BOOL tabCtrl) {
  m_bTabCtrl = tabCtrl;
  m_bVertical = FALSE;
}

void CKxUISpinCtrl::ReadRange() {
  int lower = 0, upper = 0;
  GetRange32(lower, upper);
  m_bReversed = lower >= upper;
  if (m_bReversed) std::swap(lower, upper);
  m_nLower = lower;
  m_nUpper = upper;
  GetClientRect(&m_rcClient);
}

void CKxUISpinCtrl::Init() {
  m_hBuddy = HWND(SendMessage(UDM_GETBUDDY));
  const DWORD style = GetStyle();
  if (!m_bTabCtrl) m_bVertical = !(style & UDS_HORZ);
  if (MakeArrowBitmap()) {
    const int width = m_bVertical ? m_nCellWidth : 2 * m_nCellWidth;
    const int height = m_bVertical ? 2 * m_nCellHeight : m_nCellHeight;
    SetWindowPos(nullptr, 0, 0, (m_bTabCtrl ? 1 : 0) + width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
  }
  if (style & UDS_WRAP) m_bAutoDisable = FALSE;
  m_nAlignment = (style & UDS_ALIGNRIGHT) ? 1 : (style & UDS_ALIGNLEFT) ? 2 : 0;
  m_nLastStep = 0;
  OnUpdateRange();
}

void CKxUISpinCtrl::OnUpdateRange() {
  ReadRange();
  m_nPos = GetPos32();
  if (m_nPos < m_nLower || m_nPos > m_nUpper) {
    m_nPos = m_nLower;
    SetPos32(m_nPos);
  }
  m_nLimitState = m_nPos == m_nLower ? 2 : m_nPos == m_nUpper ? 1 : 0;
  Invalidate(FALSE);
}

BOOL CKxUISpinCtrl::MakeArrowBitmap() {
  if (m_bmpFirst.m_hObject && m_bmpSecond.m_hObject) return TRUE;
  // The first id of each strip; its four images are that id and the three below, in this order.
  UINT first, second;
  if (m_bTabCtrl) first = 5165, second = 5169;
  else if (m_bVertical) first = m_size == KX_SPINBOX_SMALL ? 5133 : 5141, second = first + 4;
  else first = m_size == KX_SPINBOX_SMALL ? 5149 : 5157, second = first + 4;
  auto make = [this](UINT top, CBitmap& strip) {
    CBitmap parts[4];
    for (int i = 0; i < 4; ++i)
      if (!parts[i].LoadBitmap(top - i)) return FALSE;
    return CombineBitmap(&parts[0], &parts[1], &parts[2], &parts[3], &strip);
  };
  if (!make(first, m_bmpFirst) || !make(second, m_bmpSecond)) return FALSE;
  const SIZE a = SizeOf(m_bmpFirst), b = SizeOf(m_bmpSecond);
  m_nStripWidth = std::max(a.cx, b.cx);
  m_nStripHeight = std::max(a.cy, b.cy);
  m_nCellWidth = m_nStripWidth / 4;
  m_nCellHeight = m_nStripHeight;
  return TRUE;
}

BOOL CKxUISpinCtrl::CombineBitmap(CBitmap* a, CBitmap* b, CBitmap* c, CBitmap* d, CBitmap* result) {
  CBitmap* parts[4] = {a, b, c, d};
  int width = 0;
  for (CBitmap* part : parts) width += SizeOf(*part).cx;
  const int height = SizeOf(*a).cy;
  CWnd* main = AfxGetMainWnd();
  CDC* screen = main ? main->GetDC() : CDC::FromHandle(::GetDC(nullptr));
  result->CreateCompatibleBitmap(screen, width, height);
  CDC target, source;
  target.CreateCompatibleDC(screen);
  source.CreateCompatibleDC(screen);
  CBitmap* oldTarget = target.SelectObject(result);
  int x = 0;
  for (CBitmap* part : parts) {
    const SIZE size = SizeOf(*part);
    CBitmap* old = source.SelectObject(part);
    target.BitBlt(x, 0, size.cx, size.cy, &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
    x += size.cx;
  }
  target.SelectObject(oldTarget);
  if (main) main->ReleaseDC(screen);
  else ::ReleaseDC(nullptr, screen->m_hDC);
  return TRUE;
}

void CKxUISpinCtrl::GetUpDownRect(CRect& first, CRect& second) const {
  CRect c;
  GetClientRect(&c);
  if (m_bVertical) {
    first = CRect(c.left, c.top, c.right, c.top + c.Height() / 2);
    second = CRect(c.left, c.bottom - c.Height() / 2, c.right, c.bottom);
  } else {
    first = CRect(c.left, c.top, c.left + c.Width() / 2, c.bottom);
    second = CRect(c.right - c.Width() / 2, c.top, c.right, c.bottom);
  }
}

BOOL CKxUISpinCtrl::HitTest(const CPoint& point) {
  CRect first, second;
  GetUpDownRect(first, second);
  if (first.PtInRect(point)) {
    m_bUpPressed = TRUE;
    m_rcPressed = first;
    return TRUE;
  }
  if (second.PtInRect(point)) {
    m_bUpPressed = FALSE;
    m_rcPressed = second;
    return TRUE;
  }
  return FALSE;
}

void CKxUISpinCtrl::SetupPressedRect() {
  if (!m_rcPressed.IsRectEmpty()) return;
  const DWORD pos = ::GetMessagePos();
  CPoint p(GET_X_LPARAM(pos), GET_Y_LPARAM(pos));
  ScreenToClient(&p);
  HitTest(p);
}

int CKxUISpinCtrl::GetArrowState(int arrow) {
  if (!IsWindowEnabled()) return 3;
  int state = 0;
  if (m_bHovered && m_nHotArrow == arrow + 1) state = 2;
  if (m_bAutoDisable) {
    // Which arrow points past the end that is reached: up/right at the upper end, down/left at the
    // lower one; a reversed range exchanges them.
    const int upper = m_bVertical ? 0 : 1, lower = 1 - upper;
    int pastUpper = m_bReversed ? lower : upper, pastLower = m_bReversed ? upper : lower;
    if ((m_nLimitState == 1 || m_nLimitState == 3) && arrow == pastUpper) state = 3;
    if ((m_nLimitState == 2 || m_nLimitState == 3) && arrow == pastLower) state = 3;
  }
  if (state != 3 && m_bStepPressed) {
    SetupPressedRect();
    CRect first, second;
    GetUpDownRect(first, second);
    if (::EqualRect(&m_rcPressed, arrow == 0 ? &first : &second)) state = 1;
  }
  return state;
}

void CKxUISpinCtrl::CalcArrowBmpPos(int arrow, CPoint& origin) { origin = CPoint(GetArrowState(arrow) * m_nCellWidth, 0); }

void CKxUISpinCtrl::OnPaint() {
  CPaintDC dc(this);
  m_bPainted = TRUE;
  if (m_nCellWidth <= 0 || m_nCellHeight <= 0 || !m_bmpFirst.m_hObject || !m_bmpSecond.m_hObject) return;
  CRect client;
  GetClientRect(&client);
  CDC memory, strip;
  memory.CreateCompatibleDC(&dc);
  strip.CreateCompatibleDC(&dc);
  CBitmap composed;
  composed.CreateCompatibleBitmap(&dc, std::max(1, client.Width()), std::max(1, client.Height()));
  CBitmap* oldComposed = memory.SelectObject(&composed);
  CPoint origin;
  CalcArrowBmpPos(0, origin);
  CBitmap* oldStrip = strip.SelectObject(&m_bmpFirst);
  memory.BitBlt(0, 0, m_nCellWidth, m_nCellHeight, &strip, origin.x, 0, SRCCOPY);
  CalcArrowBmpPos(1, origin);
  strip.SelectObject(&m_bmpSecond);
  if (m_bVertical) {
    memory.BitBlt(0, m_nCellHeight, m_nCellWidth, m_nCellHeight, &strip, origin.x, 0, SRCCOPY);
  } else {
    int x0 = m_nCellWidth;
    if (m_bTabCtrl) {
      memory.FillSolidRect(m_nCellWidth, 0, 1, m_nCellHeight, RGB(38, 38, 38));
      x0 = m_nCellWidth + 2;
    }
    memory.BitBlt(int(std::floor(x0 * 0.8571428571428571)), 0, m_nCellWidth, m_nCellHeight, &strip, origin.x, 0,
                  SRCCOPY);
  }
  strip.SelectObject(oldStrip);
  m_bStepPressed = FALSE;
  dc.BitBlt(0, 0, int(std::floor(client.Width() * 0.9)), client.Height(), &memory, 0, 0, SRCCOPY);
  memory.SelectObject(oldComposed);
}

void CKxUISpinCtrl::OnLButtonDown(UINT, CPoint point) {
  m_rcPressed.SetRectEmpty();
  HitTest(point);
  Default();
}

void CKxUISpinCtrl::OnLButtonUp(UINT, CPoint) {
  Invalidate(TRUE);
  UpdateWindow();
  Default();
}

int CKxUISpinCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CSpinButtonCtrl::OnCreate(cs) == -1) return -1;
  Init();
  return 0;
}

void CKxUISpinCtrl::PreSubclassWindow() {
  CSpinButtonCtrl::PreSubclassWindow();
  // At creation the native control is not made yet (it answers no range): WM_CREATE runs Init then.
  int lower = INT_MIN, upper = INT_MIN;
  GetRange32(lower, upper);
  if (lower != INT_MIN || upper != INT_MIN) Init();
}

void CKxUISpinCtrl::OnMouseMove(UINT, CPoint point) {
  CRect first, second;
  GetUpDownRect(first, second);
  m_nHotArrow = 0;
  if (first.PtInRect(point) && (m_bTabCtrl || m_nLimitState != 1)) m_nHotArrow = 1;
  else if (second.PtInRect(point) && (m_bTabCtrl || m_nLimitState != 2)) m_nHotArrow = 2;
  if (!m_bTracking) {
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE | TME_HOVER, m_hWnd, 1};
    m_bTracking = ::TrackMouseEvent(&tme);
  }
  Invalidate(FALSE);
  Default();
}

void CKxUISpinCtrl::OnMouseLeave() {
  m_bHovered = FALSE;
  m_bTracking = FALSE;
  Invalidate(FALSE);
}

void CKxUISpinCtrl::OnMouseHover(UINT, CPoint) {
  m_bHovered = TRUE;
  Invalidate(FALSE);
}

void CKxUISpinCtrl::OnDeltapos(NMHDR* header, LRESULT* result) {
  auto* nm = reinterpret_cast<NMUPDOWN*>(header);
  const int d = nm->iDelta;
  const int c = std::clamp(nm->iPos + d, m_nLower, m_nUpper);
  if (d != 0) {
    if (Sign(d) != Sign(m_nLastStep)) {
      // The arrow of this step's direction: up/right raises the position, unless the range is reversed.
      const bool firstArrowRaises = m_bVertical ? !m_bReversed : m_bReversed;
      const bool first = (d > 0) == firstArrowRaises;
      CRect a, b;
      GetUpDownRect(a, b);
      m_rcPressed.SetRectEmpty();
      HitTest((first ? a : b).CenterPoint());
    }
    m_nLastStep = d;
    m_bStepPressed = TRUE;
  }
  if (c > m_nLower && c < m_nUpper) {
    m_nLimitState = 0;
  } else {
    m_nLimitState = m_nLower == m_nUpper ? 3 : c == m_nLower ? 2 : 1;
    m_bStepPressed = FALSE;
  }
  m_nPos = c;
  Invalidate(FALSE);
  *result = 0;
}

LRESULT CKxUISpinCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_bTabCtrl && message == WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    CRect parent;
    if (CWnd* p = GetParent()) p->GetClientRect(&parent);
    pos->x = parent.Width() - kTabWidth;
    pos->y = kTabTop;
    pos->cx = kTabWidth;
    pos->cy = kTabHeight;
    pos->flags &= ~UINT(SWP_NOMOVE | SWP_NOSIZE);
  }
  const LRESULT result = CSpinButtonCtrl::WindowProc(message, wParam, lParam);
  if (message == UDM_SETRANGE || message == UDM_SETRANGE32) {
    OnUpdateRange();
  } else if (message == UDM_SETBUDDY) {
    Init();
    if (m_hBuddy) SetWindowPos(CWnd::FromHandle(m_hBuddy), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return result;
}
