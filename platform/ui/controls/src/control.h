// What the control classes share: their state object kept in the window's extra bytes, the
// parent's notifications, the font, and drawing helpers of the classic look.
#pragma once

#include <string>

#include "ui/controls.h"

namespace jov::controls {

// The base of a control's state: made on WM_NCCREATE, deleted after WM_NCDESTROY.
class Control {
 public:
  explicit Control(HWND hwnd) : hwnd_(hwnd) {}
  virtual ~Control() = default;
  // The messages every control answers alike: painting through Draw, a redraw when enabled or
  // disabled, no separate erasing; the rest goes to DefWindowProcW.
  virtual LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual void Draw(HDC) {}
  DWORD Style() const { return DWORD(GetWindowLongW(hwnd_, GWL_STYLE)); }
  HWND Parent() const { return GetParent(hwnd_); }
  int Id() const { return GetDlgCtrlID(hwnd_); }
  // WM_COMMAND with `code` to the parent.
  void Command(int code) const;
  // WM_NOTIFY to the parent: fills the header and returns the parent's answer.
  LRESULT Notify(NMHDR* header, UINT code) const;
  // The control's font (WM_GETFONT), or the default GUI font.
  HFONT Font() const;
  RECT Client() const {
    RECT r;
    GetClientRect(hwnd_, &r);
    return r;
  }
  // The brush the parent gives for WM_CTLCOLOR*, or the system colour's brush.
  HBRUSH ParentBrush(UINT ctlColor, HDC dc, int fallback) const;
  void Redraw() const { InvalidateRect(hwnd_, nullptr, TRUE); }
  std::u16string Text() const;
  // The height of a line of the control's font.
  int FontHeight() const;
  // A plain border becomes the sunken edge of the three-dimensional look (at WM_NCCREATE).
  void SunkenBorder() const;
  // The top line or item a WM_VSCROLL code leads to, from `top`, with `page` lines to a page.
  static int ScrollTarget(WPARAM wParam, int top, int page, int count);
  // The rows a WM_MOUSEWHEEL moves a list down by (three per notch; negative moves up).
  static int WheelRows(WPARAM wParam) { return -short(HIWORD(wParam)) / WHEEL_DELTA * 3; }

  HWND hwnd_;
};

// The window procedure of a control class: routes messages to the state object of type T.
template <class T>
LRESULT ClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
  if (!self) {
    if (message != WM_NCCREATE) return DefWindowProcW(hwnd, message, wParam, lParam);
    self = new T(hwnd);
    SetWindowLongPtrW(hwnd, 0, LONG_PTR(self));
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, 0, 0);
    delete self;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->Proc(message, wParam, lParam);
}

// Registers a control class of the module, replacing a stand-in of the window manager's.
void RegisterControlClass(LPCWSTR name, WNDPROC proc, UINT style, HCURSOR cursor = nullptr);

// Drawing of the classic look.
void DrawPushFrame(HDC dc, RECT r, bool pushed, bool isDefault);
void DrawCheckBox(HDC dc, const RECT& box, bool checked, bool grey, bool pushed);
void DrawRadio(HDC dc, const RECT& box, bool checked, bool pushed);
// A small solid triangle pointing up, down, left or right (0 to 3), centred in `r`.
void DrawArrow(HDC dc, const RECT& r, int direction, bool enabled);
// Text in the control's colours, greyed (etched) when disabled.
void DrawControlText(HDC dc, std::u16string text, RECT r, UINT format, bool enabled);

// Scroll-bar calls through the module's import table (patched by those who skin them).
int ModuleSetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL ModuleGetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);

// The control classes, each registered by its own source file.
void RegisterButton();
void RegisterStatic();
void RegisterEdit();
void RegisterListBox();
void RegisterComboBox();
void RegisterScrollBar();
void RegisterProgress();
void RegisterHeader();
void RegisterListView();
void RegisterTrackBar();
void RegisterUpDown();
void RegisterTab();
void RegisterToolTip();
void RegisterTreeView();
void RegisterMonthCal();

}  // namespace jov::controls
