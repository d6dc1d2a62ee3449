// A window class whose procedure logs the messages it gets, by name, for message-order tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/user.h"

inline constexpr const char16_t* kClass = u"UserTestWindow";

inline std::string MessageName(UINT m) {
  static const std::map<UINT, const char*> names = {
      {WM_CREATE, "WM_CREATE"}, {WM_DESTROY, "WM_DESTROY"}, {WM_MOVE, "WM_MOVE"}, {WM_SIZE, "WM_SIZE"},
      {WM_ACTIVATE, "WM_ACTIVATE"}, {WM_SETFOCUS, "WM_SETFOCUS"}, {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ENABLE, "WM_ENABLE"}, {WM_CLOSE, "WM_CLOSE"}, {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_ACTIVATEAPP, "WM_ACTIVATEAPP"}, {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
      {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"}, {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
      {WM_STYLECHANGING, "WM_STYLECHANGING"}, {WM_STYLECHANGED, "WM_STYLECHANGED"}, {WM_NCCREATE, "WM_NCCREATE"},
      {WM_NCDESTROY, "WM_NCDESTROY"}, {WM_NCCALCSIZE, "WM_NCCALCSIZE"}, {WM_NCACTIVATE, "WM_NCACTIVATE"},
      {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"}, {WM_COMMAND, "WM_COMMAND"}, {WM_TIMER, "WM_TIMER"},
      {WM_INITDIALOG, "WM_INITDIALOG"}, {WM_SETFONT, "WM_SETFONT"}, {WM_PAINT, "WM_PAINT"},
      {WM_NCPAINT, "WM_NCPAINT"}, {WM_ERASEBKGND, "WM_ERASEBKGND"}, {WM_USER, "WM_USER"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"}, {WM_MOUSEMOVE, "WM_MOUSEMOVE"}, {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
      {WM_LBUTTONUP, "WM_LBUTTONUP"}, {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"}, {WM_MOUSEHOVER, "WM_MOUSEHOVER"},
      {WM_MOUSELEAVE, "WM_MOUSELEAVE"}, {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"}, {WM_KEYDOWN, "WM_KEYDOWN"},
      {WM_KEYUP, "WM_KEYUP"}, {WM_CHAR, "WM_CHAR"}, {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"}, {WM_SYSKEYUP, "WM_SYSKEYUP"},
      {WM_INITMENU, "WM_INITMENU"}, {WM_INITMENUPOPUP, "WM_INITMENUPOPUP"}, {WM_MENUSELECT, "WM_MENUSELECT"},
      {WM_ENTERMENULOOP, "WM_ENTERMENULOOP"}, {WM_EXITMENULOOP, "WM_EXITMENULOOP"},
      {WM_UNINITMENUPOPUP, "WM_UNINITMENUPOPUP"}, {WM_ENTERIDLE, "WM_ENTERIDLE"}, {WM_MEASUREITEM, "WM_MEASUREITEM"},
      {WM_DRAWITEM, "WM_DRAWITEM"}, {WM_MDIACTIVATE, "WM_MDIACTIVATE"},
      {WM_CHILDACTIVATE, "WM_CHILDACTIVATE"}, {WM_DROPFILES, "WM_DROPFILES"}, {WM_ENTERSIZEMOVE, "WM_ENTERSIZEMOVE"},
      {WM_EXITSIZEMOVE, "WM_EXITSIZEMOVE"}, {WM_SIZING, "WM_SIZING"}, {WM_MOVING, "WM_MOVING"},
      {WM_SYSCOMMAND, "WM_SYSCOMMAND"}, {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"}};
  auto it = names.find(m);
  if (it != names.end()) return it->second;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", m);
  return buf;
}

// Messages a window gets, with a label for the windows a test names.
struct MessageLog {
  std::mutex lock;
  std::vector<std::string> entries;
  std::map<HWND, std::string> labels;
  void Label(HWND w, const std::string& label) {
    std::lock_guard g(lock);
    labels[w] = label;
  }
  void Add(HWND w, UINT m) {
    switch (m) {
      // Asked by the frame's painting and hit testing, not part of the sequences tested.
      case WM_GETTEXT:
      case WM_GETTEXTLENGTH:
      case WM_NCHITTEST:
      case WM_SETCURSOR:
      case WM_GETFONT:
      case WM_GETDLGCODE:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORSTATIC:
      case WM_NCPAINT:
      case WM_ERASEBKGND:
      case WM_PAINT:
        return;
    }
    std::lock_guard g(lock);
    auto it = labels.find(w);
    entries.push_back((it == labels.end() ? std::string() : it->second + ":") + MessageName(m));
  }
  std::vector<std::string> Take() {
    std::lock_guard g(lock);
    return std::exchange(entries, {});
  }
};

inline MessageLog messageLog;

inline std::vector<std::string> Names(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

inline LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  messageLog.Add(hwnd, message);
  if (message == WM_USER) return 42;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class UserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static bool registered = [] {
      WNDCLASSEXW wc{sizeof wc};
      wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = LoggingProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
      wc.lpszClassName = kClass;
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
  }
  void SetUp() override {
    Pump();  // each test starts with an empty queue that has been looked at
    messageLog.Take();
    messageLog.labels.clear();
  }
  HWND Make(DWORD style, LPCWSTR text, HWND parent = nullptr) {
    HWND w = CreateWindowExW(0, kClass, text, style, 0, 0, 100, 80, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(w, nullptr);
    return w;
  }
  // Runs the calling thread's queue until it is empty.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

// The pixels of a window (of its client area with PW_CLIENTONLY), through PrintWindow into a bitmap.
struct Picture {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  explicit Picture(HWND w, UINT flags = 0) {
    RECT r;
    if (flags & PW_CLIENTONLY) GetClientRect(w, &r);
    else GetWindowRect(w, &r);
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, r.right - r.left, r.bottom - r.top);
    ReleaseDC(nullptr, screen);
    SelectObject(dc, bitmap);
    EXPECT_TRUE(PrintWindow(w, dc, flags));
  }
  ~Picture() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  // Whether any pixel of the rectangle has the colour.
  bool Has(RECT r, COLORREF c) const {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (At(x, y) == c) return true;
    return false;
  }
  // Whether the rectangle holds text's ink: a pixel darker than any face colour.
  bool HasInk(RECT r) const {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (GetRValue(At(x, y)) < 90 && GetGValue(At(x, y)) < 90 && GetBValue(At(x, y)) < 90) return true;
    return false;
  }
};
