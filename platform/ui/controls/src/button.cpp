// Button: push buttons, check boxes, radio buttons, group boxes and owner-drawn buttons.
#include "control.h"

namespace jov::controls {

namespace {

constexpr int kBox = 13;  // the check box's and the radio button's square

class Button : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_GETDLGCODE:
        switch (Type()) {
          case BS_PUSHBUTTON:
          case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
          case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
          case BS_RADIOBUTTON:
          case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
          case BS_GROUPBOX: return DLGC_STATIC;
        }
        return DLGC_BUTTON;
      case WM_NCHITTEST:
        // A group box lets the mouse through to the controls it holds.
        if (Type() == BS_GROUPBOX) return HTTRANSPARENT;
        break;
      case WM_LBUTTONDBLCLK:
      case WM_LBUTTONDOWN:
        if (Type() == BS_GROUPBOX) return 0;
        SetCapture(hwnd_);
        SetFocus(hwnd_);
        tracking_ = true;
        SetPushed(true);
        return 0;
      case WM_MOUSEMOVE:
        if (tracking_ && GetCapture() == hwnd_) SetPushed(Inside(lParam));
        return 0;
      case WM_LBUTTONUP: {
        if (!tracking_) return 0;
        tracking_ = false;
        const bool click = pushed_ && Inside(lParam);
        SetPushed(false);
        ReleaseCapture();
        if (click) Clicked();
        return 0;
      }
      case WM_CAPTURECHANGED:
        if (tracking_ && HWND(lParam) != hwnd_) {
          tracking_ = false;
          SetPushed(false);
        }
        return 0;
      case WM_KEYDOWN:
        if (wParam == WPARAM(VK_SPACE) && Type() != BS_GROUPBOX) SetPushed(true);
        return 0;
      case WM_KEYUP:
        if (wParam == WPARAM(VK_SPACE) && pushed_ && !tracking_) {
          SetPushed(false);
          Clicked();
        }
        return 0;
      case WM_CHAR:
        return 0;
      case BM_CLICK:
        if (!IsWindowEnabled(hwnd_)) return 0;
        SetPushed(true);
        SetPushed(false);
        Clicked();
        return 0;
      case BM_GETCHECK: return LRESULT(check_);
      case BM_SETCHECK: {
        const WPARAM next = wParam & (BST_CHECKED | BST_INDETERMINATE);
        if (next != check_) {
          check_ = next;
          Redraw();
        }
        return 0;
      }
      case BM_GETSTATE: return LRESULT(check_ | (pushed_ ? BST_PUSHED : 0) | (GetFocus() == hwnd_ ? BST_FOCUS : 0));
      case BM_SETSTATE:
        SetPushed(wParam != 0);
        return 0;
      case BM_SETSTYLE:
        SetWindowLongW(hwnd_, GWL_STYLE, LONG((Style() & ~0xFFFF) | (wParam & 0xFFFF)));
        if (lParam) Redraw();
        return 0;
      case BM_GETIMAGE: return LRESULT(image_);
      case BM_SETIMAGE: {
        HANDLE old = image_;
        image_ = HANDLE(lParam);
        Redraw();
        return LRESULT(old);
      }
      case WM_SETFOCUS:
        if (Type() == BS_OWNERDRAW) DrawNow(ODA_FOCUS);
        else Redraw();
        return 0;
      case WM_KILLFOCUS:
        if (pushed_ && !tracking_) SetPushed(false);
        if (Type() == BS_OWNERDRAW) DrawNow(ODA_FOCUS);
        else Redraw();
        return 0;
      case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd_, message, wParam, lParam);
        Redraw();
        return r;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  DWORD Type() const { return Style() & BS_TYPEMASK; }
  bool Inside(LPARAM lParam) const {
    RECT r = Client();
    return PtInRect(&r, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  void SetPushed(bool pushed) {
    if (pushed == pushed_) return;
    pushed_ = pushed;
    if (Type() == BS_OWNERDRAW) DrawNow(ODA_SELECT);
    else Redraw();
  }
  // The auto styles change their state before the parent hears of the click.
  void Clicked() {
    switch (Type()) {
      case BS_AUTOCHECKBOX: Proc(BM_SETCHECK, check_ ? BST_UNCHECKED : BST_CHECKED, 0); break;
      case BS_AUTO3STATE: Proc(BM_SETCHECK, (check_ + 1) % 3, 0); break;
      case BS_AUTORADIOBUTTON: CheckInGroup(); break;
    }
    Command(BN_CLICKED);
  }
  // Checks this radio button and unchecks the other automatic ones of its group.
  void CheckInGroup() {
    HWND first = hwnd_;
    while (!(GetWindowLongW(first, GWL_STYLE) & WS_GROUP)) {
      HWND prev = GetWindow(first, GW_HWNDPREV);
      if (!prev) break;
      first = prev;
    }
    for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (c != first && (GetWindowLongW(c, GWL_STYLE) & WS_GROUP)) break;
      if (c != hwnd_ && (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) &&
          (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    Proc(BM_SETCHECK, BST_CHECKED, 0);
  }
  void DrawNow(UINT action) {
    HDC dc = GetDC(hwnd_);
    Paint(dc, action);
    ReleaseDC(hwnd_, dc);
  }

  void Draw(HDC dc) override { Paint(dc, ODA_DRAWENTIRE); }
  void Paint(HDC dc, UINT action) {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd_);
    const bool focused = GetFocus() == hwnd_;
    if (Type() == BS_OWNERDRAW) {
      DRAWITEMSTRUCT dis{ODT_BUTTON, UINT(Id()), 0, action, 0, hwnd_, dc, r, 0};
      dis.itemState = (pushed_ ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      SendMessageW(Parent(), WM_DRAWITEM, WPARAM(Id()), LPARAM(&dis));
      return;
    }
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    std::u16string text = Text();
    switch (Type()) {
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON: {
        FillRect(dc, &r, ParentBrush(WM_CTLCOLORBTN, dc, COLOR_BTNFACE));
        RECT face = r;
        InflateRect(&face, -1, -1);
        FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
        DrawPushFrame(dc, r, pushed_, Type() == BS_DEFPUSHBUTTON);
        RECT content = r;
        if (pushed_) OffsetRect(&content, 1, 1);
        if ((Style() & BS_ICON) && image_) {
          const int x = (content.left + content.right - 32) / 2, y = (content.top + content.bottom - 32) / 2;
          DrawIconEx(dc, x, y, HICON(image_), 32, 32, 0, nullptr, DI_NORMAL);
        } else {
          DrawControlText(dc, text, content, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        }
        if (focused) {
          RECT f = r;
          InflateRect(&f, -4, -4);
          DrawFocusRect(dc, &f);
        }
        break;
      }
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: {
        FillRect(dc, &r, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_BTNFACE));
        const bool leftText = Style() & BS_LEFTTEXT;
        const int top = (r.top + r.bottom - kBox) / 2;
        const RECT box = leftText ? RECT{r.right - kBox, top, r.right, top + kBox} : RECT{0, top, kBox, top + kBox};
        const bool radio = Type() == BS_RADIOBUTTON || Type() == BS_AUTORADIOBUTTON;
        if (radio) DrawRadio(dc, box, check_ == BST_CHECKED, pushed_);
        else DrawCheckBox(dc, box, check_ != BST_UNCHECKED, check_ == BST_INDETERMINATE, pushed_);
        RECT label = leftText ? RECT{r.left, r.top, box.left - 4, r.bottom} : RECT{box.right + 4, r.top, r.right, r.bottom};
        DrawControlText(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled);
        if (focused && !text.empty()) {
          RECT extent = label;
          DrawTextW(dc, text.data(), int(text.size()), &extent, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_CALCRECT);
          const int h = extent.bottom - extent.top;
          RECT f{extent.left - 1, (r.top + r.bottom - h) / 2 - 1, extent.right + 1, (r.top + r.bottom + h) / 2 + 1};
          DrawFocusRect(dc, &f);
        }
        break;
      }
      case BS_GROUPBOX: {
        FillRect(dc, &r, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_BTNFACE));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (!text.empty()) {
          RECT label{8, 0, r.right - 8, tm.tmHeight};
          DrawTextW(dc, text.data(), int(text.size()), &label, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
          label.left -= 2;
          label.right += 2;
          FillRect(dc, &label, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_BTNFACE));
          label.left += 2;
          DrawControlText(dc, text, label, DT_LEFT | DT_SINGLELINE, enabled);
        }
        break;
      }
    }
    SelectObject(dc, oldFont);
  }

  WPARAM check_ = BST_UNCHECKED;
  bool pushed_ = false;
  bool tracking_ = false;
  HANDLE image_ = nullptr;
};

}  // namespace

void RegisterButton() {
  RegisterControlClass(WC_BUTTONW, ClassProc<Button>, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace jov::controls
