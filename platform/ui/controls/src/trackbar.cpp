// msctls_trackbar32: a thumb moved along a channel over a range, with tick marks; keys and the
// mouse move it and tell the parent by WM_HSCROLL (WM_VSCROLL when vertical).
#include <algorithm>
#include <utility>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kThumbLength = 11, kThumbThickness = 21, kMargin = 8;

class TrackBar : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case TBM_GETPOS: return pos_;
      case TBM_GETRANGEMIN: return min_;
      case TBM_GETRANGEMAX: return max_;
      case TBM_SETPOS:
        pos_ = std::clamp(int(lParam), min_, std::max(min_, max_));
        if (wParam) Redraw();
        return 0;
      case TBM_SETRANGE: return SetRange(short(LOWORD(lParam)), short(HIWORD(lParam)), wParam);
      case TBM_SETRANGEMIN: return SetRange(int(lParam), max_, wParam);
      case TBM_SETRANGEMAX: return SetRange(min_, int(lParam), wParam);
      case TBM_SETTICFREQ:
        frequency_ = std::max(1, int(wParam));
        Redraw();
        return 0;
      case TBM_GETNUMTICS:
        // The tics between the ends and the two at the ends.
        if (Style() & TBS_NOTICKS) return 0;
        return max_ > min_ ? (max_ - min_ - 1) / frequency_ + 2 : 1;
      case TBM_GETTICPOS: {
        // The client position of an intermediate tic (the ends have none to tell).
        const int value = min_ + (int(wParam) + 1) * frequency_;
        if (int(wParam) < 0 || value >= max_ || (Style() & TBS_NOTICKS)) return -1;
        const RECT ch = Channel();
        return (Vertical() ? ch.top : ch.left) + Offset(value);
      }
      case TBM_SETPAGESIZE: return std::exchange(page_, int(lParam));
      case TBM_GETPAGESIZE: return page_;
      case TBM_SETLINESIZE: return std::exchange(line_, int(lParam));
      case TBM_GETLINESIZE: return line_;
      case TBM_GETCHANNELRECT:
        if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = Channel();
        return 0;
      case TBM_GETTHUMBRECT:
        if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = Thumb();
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        Redraw();
        return 0;
      case WM_KEYDOWN: {
        switch (wParam) {
          case VK_LEFT:
          case VK_UP: return Move(pos_ - line_, TB_LINEUP);
          case VK_RIGHT:
          case VK_DOWN: return Move(pos_ + line_, TB_LINEDOWN);
          case VK_PRIOR: return Move(pos_ - page_, TB_PAGEUP);
          case VK_NEXT: return Move(pos_ + page_, TB_PAGEDOWN);
          case VK_HOME: return Move(min_, TB_TOP);
          case VK_END: return Move(max_, TB_BOTTOM);
        }
        return 0;
      }
      case WM_KEYUP:
        if (wParam >= WPARAM(VK_PRIOR) && wParam <= WPARAM(VK_DOWN)) Tell(TB_ENDTRACK);
        return 0;
      case WM_LBUTTONDOWN: {
        SetFocus(hwnd_);
        SetCapture(hwnd_);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const RECT thumb = Thumb();
        if (PtInRect(&thumb, p)) {
          dragging_ = true;
          return 0;
        }
        const int along = Vertical() ? p.y : p.x, at = Vertical() ? thumb.top : thumb.left;
        return along < at ? Move(pos_ - page_, TB_PAGEUP) : Move(pos_ + page_, TB_PAGEDOWN);
      }
      case WM_MOUSEMOVE:
        if (dragging_) {
          const int along = Vertical() ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
          const RECT ch = Channel();
          const int start = Vertical() ? ch.top : ch.left;
          const int length = std::max(1, int(Vertical() ? ch.bottom - ch.top : ch.right - ch.left));
          const int pos = min_ + int(int64_t(along - start) * (max_ - min_) / length);
          Move(pos, TB_THUMBTRACK);
        }
        return 0;
      case WM_LBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (dragging_) {
          dragging_ = false;
          Tell(TB_THUMBPOSITION);
        }
        Tell(TB_ENDTRACK);
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  bool Vertical() const { return Style() & TBS_VERT; }
  LRESULT SetRange(int low, int high, WPARAM redraw) {
    min_ = low;
    max_ = high;
    pos_ = std::clamp(pos_, min_, std::max(min_, max_));
    if (redraw) Redraw();
    return 0;
  }
  LRESULT Move(int pos, WPARAM code) {
    pos = std::clamp(pos, min_, std::max(min_, max_));
    if (pos != pos_) {
      pos_ = pos;
      Redraw();
    }
    Tell(code);
    return 0;
  }
  void Tell(WPARAM code) {
    const int pos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? pos_ : 0;
    SendMessageW(Parent(), Vertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(int(code), pos), LPARAM(hwnd_));
  }
  // The channel runs along the control, inset by half a thumb; the thumb sits over it at the position.
  RECT Channel() const {
    const RECT c = Client();
    if (Vertical()) return {kMargin, kMargin, kMargin + 4, c.bottom - kMargin};
    return {kMargin, kMargin, c.right - kMargin, kMargin + 4};
  }
  int Offset(int value) const {
    const RECT ch = Channel();
    const int length = Vertical() ? ch.bottom - ch.top : ch.right - ch.left;
    return max_ > min_ ? int(int64_t(length) * (value - min_) / (max_ - min_)) : 0;
  }
  RECT Thumb() const {
    const RECT ch = Channel();
    const int thickness = std::min(kThumbThickness, int(Vertical() ? Client().right : Client().bottom) - 4);
    if (Vertical()) {
      const int y = ch.top + Offset(pos_);
      return {ch.left - 6, y - kThumbLength / 2, ch.left - 6 + thickness, y + kThumbLength / 2 + 1};
    }
    const int x = ch.left + Offset(pos_);
    return {x - kThumbLength / 2, ch.top - 6, x + kThumbLength / 2 + 1, ch.top - 6 + thickness};
  }
  // Custom drawing of each part (channel, tics, thumb), each skippable by the parent.
  bool Part(HDC dc, DWORD_PTR item, const RECT& r, LRESULT wants) {
    if (!(wants & CDRF_NOTIFYITEMDRAW)) return true;
    NMCUSTOMDRAW cd{};
    cd.dwDrawStage = CDDS_ITEMPREPAINT;
    cd.hdc = dc;
    cd.rc = r;
    cd.dwItemSpec = item;
    cd.uItemState = GetFocus() == hwnd_ ? CDIS_FOCUS : 0;
    return !(Notify(&cd.hdr, NM_CUSTOMDRAW) & CDRF_SKIPDEFAULT);
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    FillRect(dc, &c, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_3DFACE));
    NMCUSTOMDRAW cd{};
    cd.dwDrawStage = CDDS_PREPAINT;
    cd.hdc = dc;
    cd.rc = c;
    const LRESULT wants = Notify(&cd.hdr, NM_CUSTOMDRAW);
    RECT ch = Channel();
    if (Part(dc, TBCD_CHANNEL, ch, wants)) {
      DrawEdge(dc, &ch, EDGE_SUNKEN, BF_RECT);
    }
    const RECT thumb = Thumb();
    if (!(Style() & TBS_NOTICKS)) {
      RECT tics = Vertical() ? RECT{thumb.right + 1, ch.top, thumb.right + 5, ch.bottom + 1}
                             : RECT{ch.left, thumb.bottom + 1, ch.right + 1, thumb.bottom + 5};
      if (Part(dc, TBCD_TICS, tics, wants)) {
        HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
        for (int v = min_; v <= max_; v += frequency_) {
          const int at = (Vertical() ? ch.top : ch.left) + Offset(v);
          const bool end = v == min_ || v + frequency_ > max_;
          RECT tick = Vertical() ? RECT{tics.left, at, tics.left + (end ? 4 : 3), at + 1}
                                 : RECT{at, tics.top, at + 1, tics.top + (end ? 4 : 3)};
          FillRect(dc, &tick, ink);
        }
      }
    }
    if (Part(dc, TBCD_THUMB, thumb, wants)) {
      FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
      DrawPushFrame(dc, thumb, false, false);
    }
    if (GetFocus() == hwnd_) DrawFocusRect(dc, &c);
  }

  int min_ = 0, max_ = 100, pos_ = 0, frequency_ = 1, page_ = 20, line_ = 1;
  bool dragging_ = false;
};

}  // namespace

void RegisterTrackBar() { RegisterControlClass(TRACKBAR_CLASSW, ClassProc<TrackBar>, CS_DBLCLKS); }

}  // namespace jov::controls
