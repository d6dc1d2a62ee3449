// msctls_updown32: two arrow buttons stepping a position through a range (UDN_DELTAPOS first, the
// parent may refuse), optionally wrapping, beside a buddy window that shows the number.
#include <algorithm>
#include <string>

#include "control.h"

namespace jov::controls {

namespace {

class UpDown : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_CREATE:
        // UDS_AUTOBUDDY: the window before this one in the z-order.
        if (Style() & UDS_AUTOBUDDY) SetBuddy(GetWindow(hwnd_, GW_HWNDPREV));
        return 0;
      case UDM_SETRANGE: return SetRange(short(HIWORD(lParam)), short(LOWORD(lParam)));
      case UDM_GETRANGE: return MAKELRESULT(upper_, lower_);
      case UDM_SETRANGE32: return SetRange(int(wParam), int(lParam));
      case UDM_GETRANGE32:
        if (auto* p = reinterpret_cast<int*>(wParam)) *p = lower_;
        if (auto* p = reinterpret_cast<int*>(lParam)) *p = upper_;
        return 0;
      case UDM_SETPOS:
      case UDM_SETPOS32: {
        const int old = pos_;
        SetPos(message == UDM_SETPOS ? short(LOWORD(lParam)) : int(lParam));
        return old;
      }
      case UDM_GETPOS: return MAKELRESULT(pos_, 0);
      case UDM_GETPOS32:
        if (auto* error = reinterpret_cast<BOOL*>(lParam)) *error = FALSE;
        return pos_;
      case UDM_SETBUDDY: return LRESULT(SetBuddy(HWND(wParam)));
      case UDM_GETBUDDY: return LRESULT(buddy_);
      case WM_LBUTTONDOWN: {
        SetCapture(hwnd_);
        const RECT c = Client();
        // The up (or right) button is the top (or right) half.
        pressed_ = Horizontal() ? (GET_X_LPARAM(lParam) >= c.right / 2 ? 1 : -1)
                                : (GET_Y_LPARAM(lParam) < c.bottom / 2 ? 1 : -1);
        Redraw();
        Step(pressed_);
        return 0;
      }
      case WM_LBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (pressed_) {
          pressed_ = 0;
          Redraw();
          Scroll(SB_ENDSCROLL);
        }
        return 0;
      case WM_KEYDOWN:
        if ((Style() & UDS_ARROWKEYS) && (wParam == WPARAM(VK_UP) || wParam == WPARAM(VK_DOWN)))
          Step(wParam == WPARAM(VK_UP) ? 1 : -1);
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  bool Horizontal() const { return Style() & UDS_HORZ; }
  LRESULT SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    SetPos(pos_);
    return 0;
  }
  void SetPos(int pos) {
    pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
    ShowInBuddy();
  }
  // One step toward the upper end (+1) or the lower end (-1), asked of the parent first.
  void Step(int direction) {
    const int delta = upper_ >= lower_ ? direction : -direction;
    NMUPDOWN nm{{}, pos_, delta};
    if (Notify(&nm.hdr, UDN_DELTAPOS)) return;
    const int low = std::min(lower_, upper_), high = std::max(lower_, upper_);
    int next = pos_ + nm.iDelta;
    if (next > high) next = (Style() & UDS_WRAP) ? low : high;
    if (next < low) next = (Style() & UDS_WRAP) ? high : low;
    if (next != pos_) {
      pos_ = next;
      ShowInBuddy();
    }
    Scroll(SB_THUMBPOSITION);
  }
  void Scroll(WPARAM code) {
    SendMessageW(Parent(), Horizontal() ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(int(code), pos_), LPARAM(hwnd_));
  }
  void ShowInBuddy() {
    if (!buddy_ || !(Style() & UDS_SETBUDDYINT)) return;
    std::string digits = std::to_string(pos_);
    SetWindowTextW(buddy_, std::u16string(digits.begin(), digits.end()).c_str());
  }
  // Sits at the buddy's right or left side, taking that part of the buddy's width.
  HWND SetBuddy(HWND buddy) {
    HWND old = buddy_;
    buddy_ = buddy;
    if (buddy_ && (Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) {
      RECT b;
      GetWindowRect(buddy_, &b);
      MapWindowPoints(nullptr, Parent(), reinterpret_cast<POINT*>(&b), 2);
      RECT me;
      GetWindowRect(hwnd_, &me);
      const int width = me.right - me.left;
      const bool right = Style() & UDS_ALIGNRIGHT;
      SetWindowPos(buddy_, nullptr, right ? b.left : b.left + width, b.top, b.right - b.left - width, b.bottom - b.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      SetWindowPos(hwnd_, nullptr, right ? b.right - width : b.left, b.top, width, b.bottom - b.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowInBuddy();
    return old;
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    const bool enabled = IsWindowEnabled(hwnd_);
    const RECT up = Horizontal() ? RECT{c.right / 2, 0, c.right, c.bottom} : RECT{0, 0, c.right, c.bottom / 2};
    const RECT down = Horizontal() ? RECT{0, 0, c.right / 2, c.bottom} : RECT{0, c.bottom / 2, c.right, c.bottom};
    for (int i = 0; i < 2; ++i) {
      const RECT& r = i == 0 ? up : down;
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      const bool pushed = pressed_ == (i == 0 ? 1 : -1);
      DrawPushFrame(dc, r, pushed, false);
      RECT arrow = r;
      if (pushed) OffsetRect(&arrow, 1, 1);
      DrawArrow(dc, arrow, Horizontal() ? (i == 0 ? 3 : 2) : (i == 0 ? 0 : 1), enabled);
    }
  }

  // The default range runs from 100 down to 0: the up arrow lowers the number.
  int lower_ = 100, upper_ = 0, pos_ = 0;
  int pressed_ = 0;
  HWND buddy_ = nullptr;
};

}  // namespace

void RegisterUpDown() { RegisterControlClass(UPDOWN_CLASSW, ClassProc<UpDown>, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW); }

}  // namespace jov::controls
