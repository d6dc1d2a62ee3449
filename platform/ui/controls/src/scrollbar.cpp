// ScrollBar control: its own range, page and position (SB_CTL), drawn like a window's scroll bar;
// clicks and keys become WM_HSCROLL / WM_VSCROLL to the parent.
#include <algorithm>

#include "control.h"

namespace jov::controls {

namespace {

class ScrollBarControl : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case SBM_SETSCROLLINFO: return SetInfo(reinterpret_cast<const SCROLLINFO*>(lParam), wParam != 0);
      case SBM_GETSCROLLINFO: {
        auto* out = reinterpret_cast<SCROLLINFO*>(lParam);
        if (!out) return FALSE;
        if (out->fMask & SIF_RANGE) out->nMin = info_.nMin, out->nMax = info_.nMax;
        if (out->fMask & SIF_PAGE) out->nPage = info_.nPage;
        if (out->fMask & SIF_POS) out->nPos = info_.nPos;
        if (out->fMask & SIF_TRACKPOS) out->nTrackPos = info_.nTrackPos;
        return TRUE;
      }
      case SBM_SETPOS: {
        const int old = info_.nPos;
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, int(wParam), 0};
        SetInfo(&si, lParam != 0);
        return old;
      }
      case SBM_GETPOS: return info_.nPos;
      case SBM_SETRANGE:
      case SBM_SETRANGEREDRAW: {
        const int old = info_.nPos;
        SCROLLINFO si{sizeof si, SIF_RANGE, int(wParam), int(lParam), 0, 0, 0};
        SetInfo(&si, message == SBM_SETRANGEREDRAW);
        return old;
      }
      case SBM_GETRANGE:
        if (auto* p = reinterpret_cast<LPINT>(wParam)) *p = info_.nMin;
        if (auto* p = reinterpret_cast<LPINT>(lParam)) *p = info_.nMax;
        return 0;
      case WM_LBUTTONDOWN: {
        SetCapture(hwnd_);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const RECT r = Client();
        RECT thumb{};
        const bool hasThumb = jov::user::ScrollThumbRect(r, Vertical(), info_, &thumb);
        const int arrow = jov::user::ScrollArrowSize(r, Vertical());
        const int at = Vertical() ? p.y : p.x, length = Vertical() ? r.bottom : r.right;
        if (hasThumb && PtInRect(&thumb, p)) {
          dragFrom_ = at;
          dragPos_ = info_.nPos;
          dragging_ = true;
          return 0;
        }
        const int thumbStart = Vertical() ? thumb.top : thumb.left;
        if (at < arrow) Scroll(SB_LINEUP);
        else if (at >= length - arrow) Scroll(SB_LINEDOWN);
        else if (hasThumb) Scroll(at < thumbStart ? SB_PAGEUP : SB_PAGEDOWN);
        return 0;
      }
      case WM_MOUSEMOVE:
        if (dragging_) {
          const RECT r = Client();
          RECT thumb{};
          jov::user::ScrollThumbRect(r, Vertical(), info_, &thumb);
          const int arrow = jov::user::ScrollArrowSize(r, Vertical());
          const int track = (Vertical() ? r.bottom : r.right) - 2 * arrow - (Vertical() ? thumb.bottom - thumb.top : thumb.right - thumb.left);
          const int span = info_.nMax - info_.nMin + 1 - std::max<int>(int(info_.nPage), 1);
          const int moved = (Vertical() ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam)) - dragFrom_;
          const int pos = track > 0 ? dragPos_ + int(int64_t(moved) * span / track) : dragPos_;
          info_.nTrackPos = std::clamp(pos, info_.nMin, info_.nMin + std::max(span, 0));
          Send(SB_THUMBTRACK, info_.nTrackPos);
        }
        return 0;
      case WM_LBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (dragging_) {
          dragging_ = false;
          Send(SB_THUMBPOSITION, info_.nTrackPos);
        }
        Send(SB_ENDSCROLL, 0);
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case WM_KEYDOWN: {
        WPARAM code;
        switch (wParam) {
          case VK_UP:
          case VK_LEFT: code = SB_LINEUP; break;
          case VK_DOWN:
          case VK_RIGHT: code = SB_LINEDOWN; break;
          case VK_PRIOR: code = SB_PAGEUP; break;
          case VK_NEXT: code = SB_PAGEDOWN; break;
          case VK_HOME: code = SB_TOP; break;
          case VK_END: code = SB_BOTTOM; break;
          default: return 0;
        }
        Scroll(code);
        return 0;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  void Draw(HDC dc) override {
    SendMessageW(Parent(), WM_CTLCOLORSCROLLBAR, WPARAM(dc), LPARAM(hwnd_));
    jov::user::DrawScrollBarParts(dc, Client(), Vertical(), info_, IsWindowEnabled(hwnd_));
  }
  bool Vertical() const { return Style() & SBS_VERT; }
  int SetInfo(const SCROLLINFO* si, bool redraw) {
    if (!si) return info_.nPos;
    if (si->fMask & SIF_RANGE) info_.nMin = si->nMin, info_.nMax = si->nMax;
    if (si->fMask & SIF_PAGE) info_.nPage = std::min<UINT>(si->nPage, UINT(std::max(0, info_.nMax - info_.nMin + 1)));
    if (si->fMask & SIF_POS) info_.nPos = si->nPos;
    const int maxPos = info_.nMax - std::max<int>(int(info_.nPage) - 1, 0);
    info_.nPos = std::clamp(info_.nPos, info_.nMin, std::max(info_.nMin, maxPos));
    if (redraw) Redraw();
    return info_.nPos;
  }
  void Send(WPARAM code, int pos) {
    SendMessageW(Parent(), Vertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(int(code), pos), LPARAM(hwnd_));
  }
  void Scroll(WPARAM code) { Send(code, 0); }

  SCROLLINFO info_{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  bool dragging_ = false;
  int dragFrom_ = 0, dragPos_ = 0;
};

}  // namespace

void RegisterScrollBar() { RegisterControlClass(WC_SCROLLBARW, ClassProc<ScrollBarControl>, CS_DBLCLKS | CS_PARENTDC); }

}  // namespace jov::controls
