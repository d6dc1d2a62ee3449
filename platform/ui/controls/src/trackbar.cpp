// msctls_trackbar32: a thumb moved along a channel over a range, with tick marks (at the ends, and
// at every tic frequency step with TBS_AUTOTICKS) and, with TBS_ENABLESELRANGE, a selection range in
// the channel; keys and the mouse move it and tell the parent by WM_HSCROLL (WM_VSCROLL when vertical).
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
        if (max_ <= min_) return 1;
        return AutoTicks() ? (max_ - min_ - 1) / frequency_ + 2 : 2;
      case TBM_GETTICPOS: {
        // The client position of an intermediate tic (the ends have none to tell).
        const int value = min_ + (int(wParam) + 1) * frequency_;
        if (int(wParam) < 0 || value >= max_ || (Style() & TBS_NOTICKS) || !AutoTicks()) return -1;
        const RECT ch = Channel();
        return (Vertical() ? ch.top : ch.left) + Offset(value);
      }
      case TBM_SETSEL:
        selStart_ = short(LOWORD(lParam));
        selEnd_ = short(HIWORD(lParam));
        if (wParam) Redraw();
        return 0;
      case TBM_SETSELSTART:
      case TBM_SETSELEND:
        (message == TBM_SETSELSTART ? selStart_ : selEnd_) = int(lParam);
        if (wParam) Redraw();
        return 0;
      case TBM_GETSELSTART: return selStart_;
      case TBM_GETSELEND: return selEnd_;
      case TBM_CLEARSEL:
        selStart_ = selEnd_ = -1;
        if (wParam) Redraw();
        return 0;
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
          Redraw();  // the thumb is drawn pressed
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
          Redraw();
          Tell(TB_THUMBPOSITION);
        }
        Tell(TB_ENDTRACK);
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  bool Vertical() const { return Style() & TBS_VERT; }
  bool AutoTicks() const { return Style() & TBS_AUTOTICKS; }
  bool SelRange() const { return (Style() & TBS_ENABLESELRANGE) && selStart_ >= 0 && selEnd_ >= selStart_; }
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
  // A channel with a selection range is wider, so that the range shows in it.
  RECT Channel() const {
    const RECT c = Client();
    const int width = (Style() & TBS_ENABLESELRANGE) ? 8 : 4;
    if (Vertical()) return {kMargin, kMargin, kMargin + width, c.bottom - kMargin};
    return {kMargin, kMargin, c.right - kMargin, kMargin + width};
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
  // One custom-draw stage of the control or of a part; the parent's answer.
  LRESULT Stage(HDC dc, DWORD stage, DWORD_PTR item, const RECT& r) const {
    NMCUSTOMDRAW cd{};
    cd.dwDrawStage = stage;
    cd.hdc = dc;
    cd.rc = r;
    cd.dwItemSpec = item;
    cd.uItemState = (GetFocus() == hwnd_ ? CDIS_FOCUS : 0) | (item == TBCD_THUMB && dragging_ ? CDIS_SELECTED : 0);
    return Notify(&cd.hdr, NM_CUSTOMDRAW);
  }
  // Custom drawing of each part (channel, tics, thumb): skippable by the parent, which may also ask
  // for the part's post-paint stage.
  template <class Paint>
  void Part(HDC dc, DWORD_PTR item, const RECT& r, LRESULT wants, Paint paint) {
    const LRESULT answer = (wants & CDRF_NOTIFYITEMDRAW) ? Stage(dc, CDDS_ITEMPREPAINT, item, r) : 0;
    if (!(answer & CDRF_SKIPDEFAULT)) paint();
    if (answer & CDRF_NOTIFYPOSTPAINT) Stage(dc, CDDS_ITEMPOSTPAINT, item, r);
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    const LRESULT wants = Stage(dc, CDDS_PREPAINT, 0, c);
    if (wants & CDRF_NOTIFYPOSTERASE) Stage(dc, CDDS_PREERASE, 0, c);
    FillRect(dc, &c, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_3DFACE));
    if (wants & CDRF_NOTIFYPOSTERASE) Stage(dc, CDDS_POSTERASE, 0, c);
    RECT ch = Channel();
    Part(dc, TBCD_CHANNEL, ch, wants, [&] {
      DrawEdge(dc, &ch, EDGE_SUNKEN, BF_RECT);
      if (SelRange()) {
        const int from = Offset(std::clamp(selStart_, min_, max_)), to = Offset(std::clamp(selEnd_, min_, max_));
        RECT sel = Vertical() ? RECT{ch.left + 2, ch.top + from, ch.right - 2, ch.top + to + 1}
                              : RECT{ch.left + from, ch.top + 2, ch.left + to + 1, ch.bottom - 2};
        FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
    });
    const RECT thumb = Thumb();
    if (!(Style() & TBS_NOTICKS)) {
      RECT tics = Vertical() ? RECT{thumb.right + 1, ch.top, thumb.right + 5, ch.bottom + 1}
                             : RECT{ch.left, thumb.bottom + 1, ch.right + 1, thumb.bottom + 5};
      Part(dc, TBCD_TICS, tics, wants, [&] {
        HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
        auto tick = [&](int value, bool end) {
          const int at = (Vertical() ? ch.top : ch.left) + Offset(value);
          RECT r = Vertical() ? RECT{tics.left, at, tics.left + (end ? 4 : 3), at + 1}
                              : RECT{at, tics.top, at + 1, tics.top + (end ? 4 : 3)};
          FillRect(dc, &r, ink);
        };
        tick(min_, true);
        for (int v = min_ + frequency_; AutoTicks() && v < max_; v += frequency_) tick(v, false);
        tick(max_, true);
      });
    }
    Part(dc, TBCD_THUMB, thumb, wants, [&] {
      FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
      DrawPushFrame(dc, thumb, dragging_, false);
    });
    if (GetFocus() == hwnd_) DrawFocusRect(dc, &c);
    if (wants & CDRF_NOTIFYPOSTPAINT) Stage(dc, CDDS_POSTPAINT, 0, c);
  }

  int min_ = 0, max_ = 100, pos_ = 0, frequency_ = 1, page_ = 20, line_ = 1;
  int selStart_ = -1, selEnd_ = -1;
  bool dragging_ = false;
};

}  // namespace

void RegisterTrackBar() { RegisterControlClass(TRACKBAR_CLASSW, ClassProc<TrackBar>, CS_DBLCLKS); }

}  // namespace jov::controls
