// msctls_progress32: a range and a position, drawn as blocks of the highlight colour in a sunken
// box (or one smooth bar with PBS_SMOOTH).
#include <algorithm>
#include <utility>

#include "control.h"

namespace jov::controls {

namespace {

class Progress : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case PBM_SETRANGE: return SetRange(LOWORD(lParam), HIWORD(lParam));
      case PBM_SETRANGE32: return SetRange(int(wParam), int(lParam));
      case PBM_GETRANGE:
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = {low_, high_};
        return wParam ? low_ : high_;
      case PBM_SETPOS: return SetPos(int(wParam));
      case PBM_DELTAPOS: return SetPos(pos_ + int(wParam));
      case PBM_SETSTEP: return std::exchange(step_, int(wParam));
      case PBM_STEPIT: {
        // Stepping past the end wraps to the start.
        int next = pos_ + step_;
        if (next > high_) next = low_ + (next - high_);
        return SetPos(next);
      }
      case PBM_GETPOS: return pos_;
      case PBM_SETBARCOLOR: return LRESULT(std::exchange(bar_, COLORREF(lParam)));
      case PBM_SETBKCOLOR: return LRESULT(std::exchange(back_, COLORREF(lParam)));
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  LRESULT SetRange(int low, int high) {
    const LRESULT old = MAKELRESULT(low_, high_);
    low_ = low;
    high_ = high;
    pos_ = std::clamp(pos_, low_, std::max(low_, high_));
    Redraw();
    return old;
  }
  LRESULT SetPos(int pos) {
    const int old = pos_;
    pos_ = std::clamp(pos, low_, std::max(low_, high_));
    if (pos_ != old) Redraw();
    return old;
  }
  void Draw(HDC dc) override {
    const RECT r = Client();
    HBRUSH back = back_ == CLR_DEFAULT ? GetSysColorBrush(COLOR_3DFACE) : CreateSolidBrush(back_);
    FillRect(dc, &r, back);
    if (back_ != CLR_DEFAULT) DeleteObject(back);
    // A thin sunken border, then the bar inside it.
    RECT inner = r;
    DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    InflateRect(&inner, -1, -1);
    if (high_ <= low_) return;
    const bool vertical = Style() & PBS_VERTICAL;
    const int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    const int filled = int(int64_t(length) * (pos_ - low_) / (high_ - low_));
    HBRUSH bar = bar_ == CLR_DEFAULT ? GetSysColorBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(bar_);
    if (Style() & PBS_SMOOTH) {
      RECT f = vertical ? RECT{inner.left, inner.bottom - filled, inner.right, inner.bottom}
                        : RECT{inner.left, inner.top, inner.left + filled, inner.bottom};
      FillRect(dc, &f, bar);
    } else {
      // Blocks two thirds of the bar's thickness long, two pixels apart.
      const int thickness = vertical ? inner.right - inner.left : inner.bottom - inner.top;
      const int block = std::max(2, thickness * 2 / 3);
      for (int at = 0; at < filled; at += block + 2) {
        const int end = std::min(at + block, length);
        RECT f = vertical ? RECT{inner.left, inner.bottom - end, inner.right, inner.bottom - at}
                          : RECT{inner.left + at, inner.top, inner.left + end, inner.bottom};
        FillRect(dc, &f, bar);
      }
    }
    if (bar_ != CLR_DEFAULT) DeleteObject(bar);
  }

  int low_ = 0, high_ = 100, pos_ = 0, step_ = 10;
  COLORREF bar_ = CLR_DEFAULT, back_ = CLR_DEFAULT;
};

}  // namespace

void RegisterProgress() { RegisterControlClass(PROGRESS_CLASSW, ClassProc<Progress>, CS_HREDRAW | CS_VREDRAW); }

}  // namespace jov::controls
