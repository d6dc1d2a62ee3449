// Window classes, creation and destruction in Windows' message order, positions and the tree.
#include <gtest/gtest.h>

#include "base/status.h"
#include "user_fixture.h"

namespace {

TEST_F(UserTest, CreationAndDestructionSendMessagesInOrder) {
  HWND top = CreateWindowExW(0, kClass, u"Top", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(messageLog.Take(), Names({"WM_GETMINMAXINFO", "WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE"}));
  messageLog.Label(top, "top");
  HWND child = CreateWindowExW(0, kClass, u"Child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 40, top, HMENU(7), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(messageLog.Take(), Names({"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE", "WM_SIZE", "WM_MOVE", "top:WM_PARENTNOTIFY",
                               "WM_SHOWWINDOW", "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED"}));
  ShowWindow(top, SW_SHOW);
  EXPECT_EQ(messageLog.Take(), Names({"top:WM_SHOWWINDOW", "top:WM_WINDOWPOSCHANGING", "top:WM_WINDOWPOSCHANGED",
                               "top:WM_ACTIVATEAPP", "top:WM_NCACTIVATE", "top:WM_ACTIVATE", "top:WM_SETFOCUS",
                               "top:WM_SIZE", "top:WM_MOVE"}));
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_EQ(messageLog.Take(), Names({"top:WM_WINDOWPOSCHANGING", "top:WM_WINDOWPOSCHANGED", "top:WM_NCACTIVATE",
                               "top:WM_ACTIVATE", "top:WM_ACTIVATEAPP", "top:WM_KILLFOCUS", "top:WM_DESTROY",
                               "WM_DESTROY", "WM_NCDESTROY", "top:WM_NCDESTROY"}));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(UserTest, AnInvalidWindowFailsWithItsError) {
  HWND bad = reinterpret_cast<HWND>(uintptr_t(0x7777));
  RECT r;
  SetLastError(0);
  EXPECT_FALSE(GetWindowRect(bad, &r));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(bad, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(bad, WM_USER, 0, 0));
  EXPECT_EQ(GetWindowLongPtrW(bad, GWL_STYLE), 0);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(UserTest, ClassesAnswerTheirData) {
  WNDCLASSEXW wc{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"USERTESTWINDOW", &wc));  // names are case-blind
  EXPECT_EQ(wc.style, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
  WNDCLASSEXW again = wc;
  again.lpszClassName = kClass;
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND w = Make(WS_POPUP, nullptr);
  WCHAR name[64];
  EXPECT_EQ(GetClassNameW(w, name, 64), int(std::u16string_view(kClass).size()));
  EXPECT_EQ(std::u16string(name), kClass);
  EXPECT_EQ(GetClassLongW(w, GCL_HMODULE), DWORD(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))));
}

TEST_F(UserTest, GeometryOfFramesAndChildren) {
  HWND top = CreateWindowExW(0, kClass, u"T", WS_OVERLAPPEDWINDOW, 100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
  RECT client;
  GetClientRect(top, &client);
  // A sizing frame of 4 on each side and a caption of 23 less the shared border.
  EXPECT_EQ(client.right, 400 - 8);
  EXPECT_EQ(client.bottom, 300 - 8 - 22);
  HWND child = CreateWindowExW(WS_EX_CLIENTEDGE, kClass, nullptr, WS_CHILD | WS_VISIBLE, 10, 20, 100, 50, top,
                               HMENU(3), nullptr, nullptr);
  RECT wr;
  GetWindowRect(child, &wr);
  EXPECT_EQ(wr.left, 100 + 4 + 10);
  EXPECT_EQ(wr.top, 50 + 4 + 22 + 20);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, wr.left + 2);
  EXPECT_EQ(p.y, wr.top + 2);
  POINT q{p.x, p.y};
  ScreenToClient(top, &q);
  EXPECT_EQ(q.x, 12);
  EXPECT_EQ(q.y, 22);
  POINT m{0, 0};
  MapWindowPoints(child, top, &m, 1);
  EXPECT_EQ(m.x, 12);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetDlgItem(top, 3), child);
  EXPECT_EQ(GetDlgCtrlID(child), 3);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
  ShowWindow(top, SW_SHOW);
  EXPECT_EQ(WindowFromPoint({wr.left + 5, wr.top + 5}), child);
  EXPECT_EQ(ChildWindowFromPoint(top, {q.x, q.y}), child);
  EXPECT_EQ(SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(100 + 200, 50 + 10)), HTCAPTION);
  EXPECT_EQ(SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(100 + 1, 50 + 150)), HTLEFT);
  EXPECT_EQ(SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(100 + 399, 50 + 299)), HTBOTTOMRIGHT);
  EXPECT_EQ(SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(100 + 390, 50 + 12)), HTCLOSE);
  EXPECT_EQ(SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(100 + 200, 50 + 150)), HTCLIENT);
  DestroyWindow(top);
}

TEST_F(UserTest, SetWindowPosSendsChangingAndChanged) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, nullptr);
  messageLog.Take();
  SetWindowPos(w, nullptr, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(messageLog.Take(), Names({"WM_WINDOWPOSCHANGING", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED", "WM_SIZE", "WM_MOVE"}));
  SetWindowPos(w, nullptr, 9, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(messageLog.Take(), Names({"WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED", "WM_MOVE"}));
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW | SWP_NOACTIVATE);
  EXPECT_FALSE(IsWindowVisible(w));
  HWND a = Make(WS_POPUP, nullptr), b = Make(WS_POPUP, nullptr);
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetTopWindow(nullptr), a);
  SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(b, GW_HWNDLAST), a);
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetTopWindow(nullptr), a);  // a topmost window stays above
  DestroyWindow(w);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(UserTest, TextStylesAndSubclassChain) {
  HWND w = Make(WS_POPUP, u"first");
  WCHAR text[32];
  EXPECT_EQ(GetWindowTextW(w, text, 32), 5);
  SetWindowTextW(w, u"second");
  GetWindowTextW(w, text, 32);
  EXPECT_EQ(std::u16string(text), u"second");
  EXPECT_EQ(GetWindowTextLengthW(w), 6);
  // Two subclasses, each passing on to the one it replaced.
  static WNDPROC first = nullptr, second = nullptr;
  static std::vector<std::string>* order = nullptr;
  std::vector<std::string> seen;
  order = &seen;
  first = WNDPROC(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) order->push_back("sub1");
    return CallWindowProcW(first, h, m, wp, lp);
  })));
  second = WNDPROC(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) order->push_back("sub2");
    return CallWindowProcW(second, h, m, wp, lp) + 1;
  })));
  messageLog.Take();
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 42 + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"sub2", "sub1"}));
  EXPECT_EQ(messageLog.Take(), Names({"WM_USER"}));
  messageLog.Take();
  SetWindowLongW(w, GWL_STYLE, LONG(WS_POPUP | WS_BORDER));
  EXPECT_EQ(messageLog.Take(), Names({"WM_STYLECHANGING", "WM_STYLECHANGED"}));
  EXPECT_EQ(DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_BORDER, WS_BORDER);
  EXPECT_EQ(RegisterWindowMessageW(u"WM_QYUI_GETBUTTONINFO"), RegisterWindowMessageW(u"wm_qyui_getbuttoninfo"));
  EXPECT_GE(RegisterWindowMessageW(u"WM_QYUI_GETBUTTONINFO"), 0xC000u);
  DestroyWindow(w);
}

}  // namespace

namespace {

INPUT Mouse(DWORD flags, int x, int y) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = (x * 65536 + 1919) / 1920;
  in.mi.dy = (y * 65536 + 1079) / 1080;
  return in;
}

TEST_F(UserTest, DraggingTheCaptionAndTheBorderMovesAndSizes) {
  HWND w = CreateWindowExW(0, kClass, u"Drag", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  Pump();
  messageLog.Take();
  // Press on the caption, move by (40, 30), release: the loop runs inside the button-down's dispatch.
  INPUT steps[] = {Mouse(0, 400, 310), Mouse(MOUSEEVENTF_LEFTDOWN, 400, 310), Mouse(0, 440, 340),
                   Mouse(MOUSEEVENTF_LEFTUP, 440, 340)};
  SendInput(4, steps, sizeof(INPUT));
  Pump();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 340);
  EXPECT_EQ(r.top, 330);
  EXPECT_EQ(r.right - r.left, 300);
  auto seen = messageLog.Take();
  std::vector<std::string> loop;
  for (const auto& m : seen)
    if (m == "WM_SYSCOMMAND" || m == "WM_ENTERSIZEMOVE" || m == "WM_MOVING" || m == "WM_EXITSIZEMOVE" ||
        m == "WM_CAPTURECHANGED")
      loop.push_back(m);
  // One WM_MOVING for each move the loop took (the press and the release carry one each) and the release.
  EXPECT_EQ(loop, Names({"WM_SYSCOMMAND", "WM_ENTERSIZEMOVE", "WM_MOVING", "WM_MOVING", "WM_MOVING", "WM_CAPTURECHANGED",
                         "WM_EXITSIZEMOVE"}));
  // The right border: the width follows, not below the minimum tracking size.
  INPUT size[] = {Mouse(0, 638, 400), Mouse(MOUSEEVENTF_LEFTDOWN, 638, 400), Mouse(0, 300, 400),
                  Mouse(MOUSEEVENTF_LEFTUP, 300, 400)};
  SendInput(4, size, sizeof(INPUT));
  Pump();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 340);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXMIN));
  DestroyWindow(w);
}

}  // namespace
