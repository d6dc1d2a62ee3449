// The controls module: its handle, its import table, class registration and the helpers the
// control classes share.
#include <algorithm>
#include <mutex>

#include "control.h"
#include "ui/imports.h"

namespace jov::controls {

namespace {

jov::user::ImportTable& Imports() {
  static auto* table = new jov::user::ImportTable(
      Module(), {"SetScrollInfo", "GetScrollInfo", "SetScrollPos", "SetScrollRange"});
  return *table;
}

}  // namespace

HMODULE Module() {
  static HMODULE module = jov::res::RegisterBuiltinModule(
      u"ComCtl32.dll", {
                           {"InitCommonControlsEx", reinterpret_cast<FARPROC>(&InitCommonControlsEx)},
                           {"InitCommonControls", reinterpret_cast<FARPROC>(&InitCommonControls)},
                       });
  return module;
}

int ModuleSetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  return Imports().Get<decltype(&::SetScrollInfo)>("SetScrollInfo")(hwnd, bar, info, redraw);
}

BOOL ModuleGetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  return Imports().Get<decltype(&::GetScrollInfo)>("GetScrollInfo")(hwnd, bar, info);
}

void RegisterControlClass(LPCWSTR name, WNDPROC proc, UINT style, HCURSOR cursor) {
  WNDCLASSEXW probe{sizeof probe};
  // The window manager's stand-in (for its message box) gives way unless a window still uses it.
  if (GetClassInfoExW(nullptr, name, &probe) && probe.hInstance != Module()) UnregisterClassW(name, nullptr);
  WNDCLASSEXW wc{sizeof wc};
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = Module();
  wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

LRESULT Control::Proc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ENABLE: Redraw(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      Draw(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

int Control::FontHeight() const {
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, Font());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return std::max(1, int(tm.tmHeight));
}

void Control::SunkenBorder() const {
  if (!(Style() & WS_BORDER)) return;
  SetWindowLongW(hwnd_, GWL_STYLE, LONG(Style() & ~WS_BORDER));
  SetWindowLongW(hwnd_, GWL_EXSTYLE, GetWindowLongW(hwnd_, GWL_EXSTYLE) | LONG(WS_EX_CLIENTEDGE));
}

int Control::ScrollTarget(WPARAM wParam, int top, int page, int count) {
  switch (LOWORD(wParam)) {
    case SB_LINEUP: return top - 1;
    case SB_LINEDOWN: return top + 1;
    case SB_PAGEUP: return top - page;
    case SB_PAGEDOWN: return top + page;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: return short(HIWORD(wParam));
    case SB_TOP: return 0;
    case SB_BOTTOM: return count;
  }
  return top;
}

void Control::Command(int code) const {
  SendMessageW(Parent(), WM_COMMAND, MAKEWPARAM(Id(), code), LPARAM(hwnd_));
}

LRESULT Control::Notify(NMHDR* header, UINT code) const {
  header->hwndFrom = hwnd_;
  header->idFrom = UINT_PTR(Id());
  header->code = code;
  return SendMessageW(Parent(), WM_NOTIFY, WPARAM(header->idFrom), LPARAM(header));
}

HFONT Control::Font() const {
  HFONT f = HFONT(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
  return f ? f : HFONT(GetStockObject(DEFAULT_GUI_FONT));
}

HBRUSH Control::ParentBrush(UINT ctlColor, HDC dc, int fallback) const {
  HWND parent = Parent();
  HBRUSH b = parent ? HBRUSH(SendMessageW(parent, ctlColor, WPARAM(dc), LPARAM(hwnd_))) : nullptr;
  return b ? b : GetSysColorBrush(fallback);
}

std::u16string Control::Text() const {
  std::u16string s(size_t(GetWindowTextLengthW(hwnd_)) + 1, u'\0');
  s.resize(size_t(GetWindowTextW(hwnd_, s.data(), int(s.size()))));
  return s;
}

void DrawPushFrame(HDC dc, RECT r, bool pushed, bool isDefault) {
  if (isDefault) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if (pushed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    return;
  }
  // Raised and soft: white outside and light grey inside at the top left, black outside and dark
  // grey inside at the bottom right.
  const int colors[2][2] = {{COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW}, {COLOR_3DLIGHT, COLOR_BTNSHADOW}};
  for (const auto& c : colors) {
    RECT top{r.left, r.top, r.right - 1, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom - 1};
    RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &top, GetSysColorBrush(c[0]));
    FillRect(dc, &left, GetSysColorBrush(c[0]));
    FillRect(dc, &bottom, GetSysColorBrush(c[1]));
    FillRect(dc, &right, GetSysColorBrush(c[1]));
    InflateRect(&r, -1, -1);
  }
}

void DrawCheckBox(HDC dc, const RECT& box, bool checked, bool grey, bool pushed) {
  RECT r = box;
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  FillRect(dc, &r, GetSysColorBrush(pushed || grey ? COLOR_BTNFACE : COLOR_WINDOW));
  if (!checked) return;
  // The check mark: three pixels thick, from the left down to the middle and up to the right.
  const COLORREF ink = GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
  const int x = r.left + 1, y = r.top + 3;
  for (int i = 0; i < 7; ++i) {
    const int dy = i < 3 ? i : 4 - (i - 2);
    for (int t = 0; t < 3; ++t) SetPixel(dc, x + i, y + dy + t, ink);
  }
}

void DrawRadio(HDC dc, const RECT& box, bool checked, bool pushed) {
  auto ring = [&](int inset, int color) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(color));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, box.left + inset, box.top + inset, box.right - inset, box.bottom - inset);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  };
  HBRUSH fill = GetSysColorBrush(pushed ? COLOR_BTNFACE : COLOR_WINDOW);
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, box.left + 1, box.top + 1, box.right - 1, box.bottom - 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  ring(0, COLOR_BTNSHADOW);
  ring(1, COLOR_3DDKSHADOW);
  if (checked) {
    HBRUSH dot = GetSysColorBrush(COLOR_WINDOWTEXT);
    HGDIOBJ b = SelectObject(dc, dot);
    HGDIOBJ p = SelectObject(dc, GetStockObject(NULL_PEN));
    const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    Ellipse(dc, cx - 2, cy - 2, cx + 3, cy + 3);
    SelectObject(dc, p);
    SelectObject(dc, b);
  }
}

void DrawArrow(HDC dc, const RECT& r, int direction, bool enabled) {
  HBRUSH ink = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    RECT line;
    switch (direction) {
      case 0: line = {cx - i, cy - 2 + i, cx + i + 1, cy - 1 + i}; break;
      case 1: line = {cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i}; break;
      case 2: line = {cx - 2 + i, cy - i, cx - 1 + i, cy + i + 1}; break;
      default: line = {cx - 1 + i, cy - 3 + i, cx + i, cy + 4 - i}; break;
    }
    FillRect(dc, &line, ink);
  }
}

void DrawControlText(HDC dc, std::u16string text, RECT r, UINT format, bool enabled) {
  SetBkMode(dc, TRANSPARENT);
  if (enabled) {
    DrawTextW(dc, text.data(), int(text.size()), &r, format);
    return;
  }
  // Disabled: highlight one pixel down and right, shadow over it.
  const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
  RECT shifted = r;
  OffsetRect(&shifted, 1, 1);
  DrawTextW(dc, text.data(), int(text.size()), &shifted, format);
  SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  DrawTextW(dc, text.data(), int(text.size()), &r, format);
  SetTextColor(dc, old);
}

}  // namespace jov::controls

using namespace jov::controls;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every class is registered at once: the classes cost nothing until a window uses them.
  static std::once_flag once;
  std::call_once(once, [] {
    Imports();  // the module's import table, filled as the module loads
    RegisterButton();
    RegisterStatic();
    RegisterEdit();
    RegisterListBox();
    RegisterComboBox();
    RegisterScrollBar();
    RegisterProgress();
    RegisterHeader();
    RegisterListView();
    RegisterTrackBar();
    RegisterUpDown();
    RegisterTab();
    RegisterToolTip();
    RegisterTreeView();
    RegisterMonthCal();
  });
  return TRUE;
}

void InitCommonControls() {
  INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? UINT(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id)
    if (HWND item = GetDlgItem(dialog, id)) SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}
