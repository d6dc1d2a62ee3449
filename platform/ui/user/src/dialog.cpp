// Dialogs from templates (DLGTEMPLATE and DLGTEMPLATEEX), the dialog manager's keyboard handling,
// modal loops, and the message box.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstring>

#include "base/status.h"
#include "win32/process.h"
#include "wm.h"

using namespace jov::user;

namespace {

constexpr WPARAM BN_CLICKED = 0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT EM_SETSEL = 0x00B1;

// Reads the parts of a template.
struct Reader {
  const BYTE* p;
  WORD Word() {
    WORD v;
    std::memcpy(&v, p, 2);
    p += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
  }
  std::u16string String() {
    std::u16string s;
    for (WORD c = Word(); c; c = Word()) s.push_back(char16_t(c));
    return s;
  }
  // A string or an ordinal: 0 for none, 0xFFFF then the number, else a string.
  std::u16string NameOrOrdinal(WORD* ordinal) {
    WORD first;
    std::memcpy(&first, p, 2);
    *ordinal = 0;
    if (first == 0) {
      p += 2;
      return {};
    }
    if (first == 0xFFFF) {
      p += 2;
      *ordinal = Word();
      return {};
    }
    return String();
  }
  void AlignDword(const BYTE* base) {
    while ((p - base) % 4) ++p;
  }
};

struct ItemTemplate {
  DWORD style, exStyle, id;
  short x, y, cx, cy;
  std::u16string cls, title;
  WORD titleOrdinal = 0;
  std::vector<BYTE> extra;
};

struct DialogTemplate {
  DWORD style, exStyle;
  short x, y, cx, cy;
  std::u16string menu, cls, title, face;
  WORD menuOrdinal = 0, clsOrdinal = 0;
  WORD pointSize = 0, weight = FW_NORMAL;
  BYTE italic = 0, charset = DEFAULT_CHARSET;
  std::vector<ItemTemplate> items;
};

const char16_t* ClassOfOrdinal(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
  }
  return u"";
}

DialogTemplate Parse(const DLGTEMPLATE* t) {
  const BYTE* base = reinterpret_cast<const BYTE*>(t);
  Reader r{base};
  DialogTemplate d{};
  const bool ex = reinterpret_cast<const WORD*>(base)[1] == 0xFFFF;
  WORD count;
  if (ex) {
    r.Word();
    r.Word();
    r.Dword();  // help id
    d.exStyle = r.Dword();
    d.style = r.Dword();
  } else {
    d.style = r.Dword();
    d.exStyle = r.Dword();
  }
  count = r.Word();
  d.x = short(r.Word());
  d.y = short(r.Word());
  d.cx = short(r.Word());
  d.cy = short(r.Word());
  d.menu = r.NameOrOrdinal(&d.menuOrdinal);
  d.cls = r.NameOrOrdinal(&d.clsOrdinal);
  WORD titleOrdinal;
  d.title = r.NameOrOrdinal(&titleOrdinal);
  if (d.style & DS_SETFONT) {
    d.pointSize = r.Word();
    if (ex) {
      d.weight = r.Word();
      d.italic = *r.p++;
      d.charset = *r.p++;
    }
    d.face = r.String();
  }
  for (WORD i = 0; i < count; ++i) {
    r.AlignDword(base);
    ItemTemplate it{};
    if (ex) {
      r.Dword();  // help id
      it.exStyle = r.Dword();
      it.style = r.Dword();
    } else {
      it.style = r.Dword();
      it.exStyle = r.Dword();
    }
    it.x = short(r.Word());
    it.y = short(r.Word());
    it.cx = short(r.Word());
    it.cy = short(r.Word());
    it.id = ex ? r.Dword() : r.Word();
    WORD clsOrdinal;
    it.cls = r.NameOrOrdinal(&clsOrdinal);
    if (clsOrdinal) it.cls = ClassOfOrdinal(clsOrdinal);
    it.title = r.NameOrOrdinal(&it.titleOrdinal);
    WORD extra = r.Word();
    it.extra.assign(r.p, r.p + extra);
    r.p += extra;
    d.items.push_back(std::move(it));
  }
  return d;
}

// The dialog base units of a font: the average width of the alphabet and the font's height.
SIZE BaseUnits(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  const char16_t* alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, alphabet, 52, &sz);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {(sz.cx / 26 + 1) / 2, tm.tmHeight};
}

LRESULT DialogClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(hwnd, message, wParam, lParam);
}

// The stand-ins for the Static and Button classes that the message box needs when the control
// classes are not registered.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: return DLGC_STATIC;
    case STM_SETICON: {
      LONG_PTR old = SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return LRESULT(old);
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      HWND parent = GetParent(hwnd);
      HBRUSH brush = HBRUSH(SendMessageW(parent, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(hwnd)));
      if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
      FillRect(dc, &r, brush);
      const DWORD style = DWORD(GetWindowLongW(hwnd, GWL_STYLE));
      if ((style & 0x1F) == SS_ICON) {
        HICON icon = HICON(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (icon) DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
      } else {
        WCHAR text[512];
        int n = GetWindowTextW(hwnd, text, 512);
        HGDIOBJ old = SelectObject(dc, HFONT(SendMessageW(hwnd, WM_GETFONT, 0, 0)) ? HGDIOBJ(SendMessageW(hwnd, WM_GETFONT, 0, 0)) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text, n, &r, DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_BUTTON | ((GetWindowLongW(hwnd, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON
                                                                                         : DLGC_UNDEFPUSHBUTTON);
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      const bool captured = GetCapture() == hwnd;
      ReleaseCapture();
      RECT r;
      GetClientRect(hwnd, &r);
      if (captured && PtInRect(&r, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), int(BN_CLICKED)), LPARAM(hwnd));
      return 0;
    }
    case WM_KEYUP:
      if (wParam != WPARAM(VK_SPACE)) return 0;
      [[fallthrough]];
    case BM_CLICK:
      SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), int(BN_CLICKED)), LPARAM(hwnd));
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      SendMessageW(GetParent(hwnd), WM_CTLCOLORBTN, WPARAM(dc), LPARAM(hwnd));
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      RECT e = r;
      if ((GetWindowLongW(hwnd, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) {
        FrameRect(dc, &e, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&e, -1, -1);
      }
      DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
      WCHAR text[128];
      int n = GetWindowTextW(hwnd, text, 128);
      HFONT font = HFONT(SendMessageW(hwnd, WM_GETFONT, 0, 0));
      HGDIOBJ old = SelectObject(dc, font ? HGDIOBJ(font) : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      SelectObject(dc, old);
      if (GetFocus() == hwnd) {
        RECT f = r;
        InflateRect(&f, -4, -4);
        DrawFocusRect(dc, &f);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void jov::user::RegisterDialogClass() {
  {
    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = DialogClassProc;
    wc.cbWndExtra = 30;
    wc.hInstance = User32Module();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = u"#32770";
    RegisterClassExW(&wc);
  }
}

namespace {

void EnsureStandIns() {
  WNDCLASSEXW probe{sizeof probe};
  if (!GetClassInfoExW(nullptr, u"Static", &probe)) {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = StaticProc;
    wc.hInstance = User32Module();
    wc.lpszClassName = u"Static";
    RegisterClassExW(&wc);
  }
  if (!GetClassInfoExW(nullptr, u"Button", &probe)) {
    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_DBLCLKS | CS_PARENTDC;
    wc.lpfnWndProc = ButtonProc;
    wc.hInstance = User32Module();
    wc.lpszClassName = u"Button";
    RegisterClassExW(&wc);
  }
}

bool IsTabStop(HWND h) {
  const DWORD style = DWORD(GetWindowLongW(h, GWL_STYLE));
  return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

HWND FirstTabStop(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsTabStop(c)) return c;
  return nullptr;
}

// The modal loop of a dialog or message box: runs until EndDialog, with the owner disabled.
INT_PTR RunModal(HWND dialog, HWND owner) {
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  if (!(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  MSG msg;
  INT_PTR result = -1;
  for (;;) {
    {
      std::lock_guard lock(S().lock);
      Window* w = Find(dialog);
      if (!w) break;
      if (w->ended) {
        result = w->endResult;
        break;
      }
    }
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Idle: the owner hears of it once per emptied queue.
      if (owner) SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, LPARAM(dialog));
    }
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (HasHooks(WH_MSGFILTER) && CallHooks(WH_MSGFILTER, MSGF_DIALOGBOX, 0, LPARAM(&msg))) continue;
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) {
    if (owner && GetActiveWindow() == dialog) SetActiveWindow(owner);
    DestroyWindow(dialog);
  }
  return result;
}

}  // namespace

LRESULT DefDlgProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (message == WM_NCCREATE) w->dialog = true;
    proc = w->dlgProc;
    w->msgResult = 0;
  }
  if (proc) {
    LONG_PTR handled = proc(hwnd, message, wParam, lParam);
    switch (message) {
      case WM_INITDIALOG:
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
        if (handled) return handled;
        break;
      default:
        if (handled) {
          std::lock_guard lock(S().lock);
          Window* w = Find(hwnd);
          return w ? w->msgResult : 0;
        }
    }
  }
  switch (message) {
    case WM_INITDIALOG:
      return 0;
    case WM_ERASEBKGND: {
      HDC dc = HDC(wParam);
      HBRUSH brush = HBRUSH(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, LPARAM(hwnd)));
      if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
      RECT r;
      GetClipBox(dc, &r);
      FillRect(dc, &r, brush);
      return 1;
    }
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, int(BN_CLICKED)), LPARAM(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      return w && w->defId ? MAKELRESULT(w->defId, int(DC_HASDEFID)) : 0;
    }
    case DM_SETDEFID: {
      std::lock_guard lock(S().lock);
      if (Window* w = Find(hwnd)) w->defId = int(wParam);
      return TRUE;
    }
    case WM_SETFONT:
    case WM_GETFONT:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  if (!dialogTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureStandIns();
  DialogTemplate d = Parse(dialogTemplate);
  HFONT font = nullptr;
  if (d.style & DS_SETFONT) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(d.pointSize, 96, 72);
    lf.lfWeight = d.weight;
    lf.lfItalic = d.italic;
    lf.lfCharSet = d.charset;
    std::copy_n(d.face.data(), std::min<size_t>(d.face.size(), LF_FACESIZE - 1), lf.lfFaceName);
    font = CreateFontIndirectW(&lf);
  }
  const SIZE units = BaseUnits(font);
  auto px = [&](int x) { return MulDiv(x, units.cx, 4); };
  auto py = [&](int y) { return MulDiv(y, units.cy, 8); };
  RECT r{px(d.x), py(d.y), px(d.x + d.cx), py(d.y + d.cy)};
  DWORD style = d.style & ~WS_VISIBLE;
  AdjustWindowRectEx(&r, style, !d.menu.empty() || d.menuOrdinal, d.exStyle);
  if (parent && !(style & WS_CHILD)) {
    POINT o{0, 0};
    ClientToScreen(parent, &o);
    OffsetRect(&r, o.x, o.y);
  }
  if (d.style & DS_CENTER) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent) GetWindowRect(GetAncestor(parent, GA_ROOT), &area);
    r = {(area.left + area.right - w) / 2, (area.top + area.bottom - h) / 2, 0, 0};
    r.right = r.left + w;
    r.bottom = r.top + h;
  }
  HMENU menu = nullptr;
  if (!d.menu.empty()) menu = LoadMenuW(instance, d.menu.c_str());
  else if (d.menuOrdinal) menu = LoadMenuW(instance, MAKEINTRESOURCEW(d.menuOrdinal));
  LPCWSTR cls = d.cls.empty() ? (d.clsOrdinal ? MAKEINTRESOURCEW(d.clsOrdinal) : u"#32770") : d.cls.c_str();
  HWND dialog = CreateWindowExW(d.exStyle | WS_EX_DLGMODALFRAME * !!(d.style & DS_MODALFRAME), cls, d.title.c_str(),
                                style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent, menu, instance,
                                reinterpret_cast<LPVOID>(param));
  if (!dialog) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(dialog)) {
      w->dialog = true;
      w->dlgProc = proc;
      w->font = font;
    }
  }
  if (font) SendMessageW(dialog, WM_SETFONT, WPARAM(font), 0);
  for (const ItemTemplate& it : d.items) {
    HWND c = CreateWindowExW(it.exStyle | WS_EX_NOPARENTNOTIFY, it.cls.c_str(),
                             it.titleOrdinal ? MAKEINTRESOURCEW(it.titleOrdinal) : it.title.c_str(),
                             it.style | WS_CHILD, px(it.x), py(it.y), px(it.cx), py(it.cy), dialog,
                             reinterpret_cast<HMENU>(uintptr_t(it.id)), instance,
                             it.extra.empty() ? nullptr : const_cast<BYTE*>(it.extra.data()));
    if (!c) {
      // A control whose class is unknown fails the dialog, as Windows does without DS_NOFAILCREATE.
      DestroyWindow(dialog);
      return nullptr;
    }
    if (font) SendMessageW(c, WM_SETFONT, WPARAM(font), FALSE);
    if (!IsWindow(dialog)) return nullptr;
  }
  // The first push button with the default style gives the default id.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
      SendMessageW(dialog, DM_SETDEFID, WPARAM(GetDlgCtrlID(c)), 0);
      break;
    }
  HWND first = FirstTabStop(dialog);
  if (SendMessageW(dialog, WM_INITDIALOG, WPARAM(first), param) && first && IsWindow(first)) SetFocus(first);
  if (!IsWindow(dialog)) return nullptr;
  if (d.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND dialog = CreateDialogIndirectParamW(instance, dialogTemplate, owner, proc, param);
  if (!dialog) return -1;
  return RunModal(dialog, owner);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return nullptr;
  auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(instance, res)));
  return CreateDialogIndirectParamW(instance, t, parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return -1;
  auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(instance, res)));
  return DialogBoxIndirectParamW(instance, t, parent, proc, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(dialog);
    if (!w) return FALSE;
    w->ended = true;
    w->endResult = result;
    if (auto q = QueueOf(w->thread)) Wake(*q, QS_POSTMESSAGE);
    // The loop sees it when its GetMessage returns: a null message makes sure it does.
    if (auto q = QueueOf(w->thread)) q->posted.push_back(MSG{dialog, WM_NULL, 0, 0, 0, {0, 0}});
  }
  // The dialog leaves the screen at once, also while the code that ended it goes on before its loop
  // returns (a later dialog shown from the same handler).
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  // Its owner takes the activation over: a dialog opened next is owned by that, not by this one.
  if (HWND owner = GetWindow(dialog, GW_OWNER); owner && GetActiveWindow() == dialog) SetActiveWindow(owner);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsTabStop(c) || c == control) stops.push_back(c);
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), control);
  const int n = int(stops.size());
  int i = it == stops.end() ? (previous ? 0 : n - 1) : int(it - stops.begin());
  for (int k = 0; k < n; ++k) {
    i = (i + (previous ? -1 : 1) + n) % n;
    if (IsTabStop(stops[size_t(i)])) return stops[size_t(i)];
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) all.push_back(c);
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) return all.empty() ? nullptr : all.front();
  // The group: from the WS_GROUP item at or before the control up to the next WS_GROUP item.
  size_t at = size_t(it - all.begin()), start = at;
  while (start > 0 && !(GetWindowLongW(all[start], GWL_STYLE) & WS_GROUP)) --start;
  size_t end = at + 1;
  while (end < all.size() && !(GetWindowLongW(all[end], GWL_STYLE) & WS_GROUP)) ++end;
  const size_t n = end - start;
  size_t i = at - start;
  for (size_t k = 0; k < n; ++k) {
    i = previous ? (i + n - 1) % n : (i + 1) % n;
    HWND c = all[start + i];
    DWORD style = DWORD(GetWindowLongW(c, GWL_STYLE));
    if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) return c;
  }
  return control;
}

namespace {

// The character a control's text marks with '&', upper case (0 if none; "&&" is a plain '&').
char16_t Mnemonic(HWND control) {
  if ((GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) && (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_STATIC))
    return 0;
  WCHAR text[256];
  const int n = GetWindowTextW(control, text, 256);
  for (int i = 0; i + 1 < n; ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return QChar(text[i + 1]).toUpper().unicode();
    ++i;
  }
  return 0;
}

// A dialog's keyboard mnemonic: the next control after the focus whose text marks `key` (a label
// stands for the control after it in the tab order). Buttons are pressed; other controls get the
// focus, an edit field with its text selected. Returns whether a control answered.
bool DialogMnemonic(HWND dialog, char16_t key) {
  key = QChar(key).toUpper().unicode();
  std::vector<HWND> children;
  size_t start = 0;
  HWND focus = GetFocus();
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (focus && (c == focus || IsChild(c, focus))) start = children.size() + 1;
    children.push_back(c);
  }
  for (size_t k = 0; k < children.size(); ++k) {
    HWND c = children[(start + k) % children.size()];
    if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) || !IsWindowEnabled(c) || Mnemonic(c) != key) continue;
    LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
    if (code & DLGC_STATIC) {
      c = GetNextDlgTabItem(dialog, c, FALSE);
      if (!c) return false;
      code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
    }
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
      SendMessageW(c, BM_CLICK, 0, 0);
    } else {
      SetFocus(c);
      if (code & (DLGC_BUTTON | DLGC_RADIOBUTTON)) SendMessageW(c, BM_CLICK, 0, 0);
      else if (code & DLGC_HASSETSEL) SendMessageW(c, EM_SETSEL, 0, -1);
    }
    return true;
  }
  return false;
}

}  // namespace

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  if (HasHooks(WH_MSGFILTER) && CallHooks(WH_MSGFILTER, MSGF_DIALOGBOX, 0, LPARAM(msg))) return TRUE;
  const LRESULT code = msg->hwnd ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, LPARAM(msg)) : 0;
  if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTALLKEYS)) {
    switch (msg->wParam) {
      case VK_TAB:
        if (!(code & DLGC_WANTTAB)) {
          HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
          if (next) SetFocus(next);
          return TRUE;
        }
        break;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (!(code & DLGC_WANTARROWS)) {
          HWND next = GetNextDlgGroupItem(dialog, GetFocus(), msg->wParam == WPARAM(VK_LEFT) || msg->wParam == WPARAM(VK_UP));
          if (next) SetFocus(next);
          return TRUE;
        }
        break;
      case VK_RETURN: {
        HWND focus = GetFocus();
        int id = IDOK;
        HWND item = nullptr;
        if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
          id = GetDlgCtrlID(focus);
          item = focus;
        } else if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)) {
          id = GetDlgCtrlID(focus);
          item = focus;
        } else {
          LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
          if (HIWORD(ULONG_PTR(def)) == DC_HASDEFID) id = LOWORD(ULONG_PTR(def));
          item = GetDlgItem(dialog, id);
        }
        if (!item || IsWindowEnabled(item)) SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, int(BN_CLICKED)), LPARAM(item));
        return TRUE;
      }
      case VK_ESCAPE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, int(BN_CLICKED)), LPARAM(cancel));
        return TRUE;
      }
    }
  }
  if (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) &&
      (msg->wParam == WPARAM(VK_TAB) || msg->wParam == WPARAM(VK_RETURN) || msg->wParam == WPARAM(VK_ESCAPE)))
    return TRUE;
  // Alt and a letter, or the letter alone where the focus takes no characters, is a mnemonic.
  if ((msg->message == WM_SYSCHAR || (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)))) &&
      msg->wParam > 0x20 && DialogMnemonic(dialog, char16_t(msg->wParam)))
    return TRUE;
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  SIZE units = BaseUnits(HFONT(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  rect->left = MulDiv(rect->left, units.cx, 4);
  rect->right = MulDiv(rect->right, units.cx, 4);
  rect->top = MulDiv(rect->top, units.cy, 8);
  rect->bottom = MulDiv(rect->bottom, units.cy, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  SIZE units = BaseUnits(nullptr);
  return LONG(MAKELPARAM(units.cx, units.cy));
}

// The message box: a "#32770" window of the User32 module with an icon, the text and its buttons.

namespace {

// The message box's icons in the Windows 10 look, drawn once each: a red circle with a cross
// (stop), a yellow triangle with an exclamation mark (warning), a blue circle with an "i"
// (information) or with a question mark.
HICON MessageBoxIcon(UINT type) {
  static std::mutex lock;
  static std::map<UINT, HICON> icons;
  type &= 0xF0;
  std::lock_guard guard(lock);
  HICON& icon = icons[type];
  if (icon) return icon;
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QColor blue(0x00, 0x63, 0xB1);
  QPen mark(Qt::white, 3, Qt::SolidLine, Qt::RoundCap);
  switch (type) {
    case MB_ICONHAND:
      p.setBrush(QColor(0xE8, 0x11, 0x23));
      p.drawEllipse(QRectF(1, 1, 30, 30));
      p.setPen(mark);
      p.drawLine(QPointF(11, 11), QPointF(21, 21));
      p.drawLine(QPointF(21, 11), QPointF(11, 21));
      break;
    case MB_ICONEXCLAMATION: {
      p.setBrush(QColor(0xFF, 0xB9, 0x00));
      const QPointF corners[] = {{16, 1}, {31, 29}, {1, 29}};
      p.drawPolygon(corners, 3);
      p.setBrush(Qt::black);
      p.drawRect(QRectF(14.5, 10, 3, 11));
      p.drawEllipse(QRectF(14.5, 23, 3, 3));
      break;
    }
    case MB_ICONQUESTION: {
      p.setBrush(blue);
      p.drawEllipse(QRectF(1, 1, 30, 30));
      mark.setWidth(3);
      p.setPen(mark);
      p.setBrush(Qt::NoBrush);
      QPainterPath hook;
      hook.arcMoveTo(QRectF(11, 7, 10, 9), 160);
      hook.arcTo(QRectF(11, 7, 10, 9), 160, -250);
      hook.lineTo(16, 19);
      p.drawPath(hook);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(14.5, 22, 3, 3));
      break;
    }
    default:
      p.setBrush(blue);
      p.drawEllipse(QRectF(1, 1, 30, 30));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(14.5, 7, 3, 3));
      p.drawRect(QRectF(14.5, 12, 3, 12));
  }
  p.end();
  icon = jov::gdi::CreateIconFromImage(image);
  return icon;
}

LONG_PTR MessageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    int id = LOWORD(wParam);
    // Escape without a Cancel button: a box with OK answers OK, the others stay up.
    if (id == IDCANCEL && !GetDlgItem(hwnd, IDCANCEL)) {
      if (!GetDlgItem(hwnd, IDOK)) return TRUE;
      id = IDOK;
    }
    EndDialog(hwnd, id);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  EnsureStandIns();
  struct Button {
    int id;
    const char16_t* text;
  };
  std::vector<Button> buttons;
  switch (type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}; break;
    default: buttons = {{IDOK, u"OK"}};
  }
  const size_t def = std::min<size_t>((type >> 8) & 0xF, buttons.size() - 1);
  HWND ownerTop = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // The text's extent decides the box's size.
  std::u16string body = text ? text : u"";
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT tr{0, 0, 400, 0};
  DrawTextW(dc, body.data(), int(body.size()), &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  const bool icon = (type & 0xF0) != 0;
  const int textLeft = icon ? 66 : 24;
  const int clientW = std::max<int>(textLeft + tr.right + 24, int(buttons.size()) * 88 + 24);
  const int clientH = std::max<int>(int(tr.bottom) + 24, icon ? 56 : 0) + 50;
  RECT r{0, 0, clientW, clientH};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (ownerTop) GetWindowRect(ownerTop, &area);
  HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME | ((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0), u"#32770",
                             caption ? caption : u"Error", style, (area.left + area.right - w) / 2,
                             (area.top + area.bottom - h) / 2, w, h, ownerTop, nullptr, User32Module(), nullptr);
  if (!box) return 0;
  {
    std::lock_guard lock(S().lock);
    if (Window* bw = Find(box)) {
      bw->dialog = true;
      bw->dlgProc = MessageBoxProc;
    }
  }
  if (icon) {
    HWND i = CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 24, 20, 32, 32, box,
                             reinterpret_cast<HMENU>(uintptr_t(20)), User32Module(), nullptr);
    if (i) SendMessageW(i, STM_SETICON, WPARAM(MessageBoxIcon(type)), 0);
  }
  CreateWindowExW(0, u"Static", body.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, textLeft, 24, tr.right,
                  tr.bottom, box, reinterpret_cast<HMENU>(uintptr_t(0xFFFF)), User32Module(), nullptr);
  int x = clientW - int(buttons.size()) * 88 - 12 + 12;
  HWND focus = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    HWND b = CreateWindowExW(0, u"Button", buttons[i].text,
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) | (i == def ? BS_DEFPUSHBUTTON : 0),
                             x, clientH - 38, 75, 23, box, reinterpret_cast<HMENU>(uintptr_t(buttons[i].id)),
                             User32Module(), nullptr);
    if (i == def) focus = b;
    x += 88;
  }
  if (!IsWindow(box)) return 0;
  SendMessageW(box, DM_SETDEFID, WPARAM(buttons[def].id), 0);
  SendMessageW(box, WM_INITDIALOG, WPARAM(focus), 0);
  ShowWindow(box, SW_SHOW);
  if (focus && IsWindow(focus)) SetFocus(focus);
  return int(RunModal(box, ownerTop));
}
