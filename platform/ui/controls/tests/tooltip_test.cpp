// tooltips_class32: tools and their texts, the tip shown after the relayed pointer rests on a tool
// (TTN_SHOW) and taken away by a button (TTN_POP), subclassed tools, and a subclass painting the tip.
#include "controls_fixture.h"

namespace controls_test {
namespace {

LRESULT Tt(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, m, w, l); }

// Runs the queue until the tip's visibility is `shown` (its timer brings it).
bool WaitShown(HWND tip, bool shown) {
  for (int i = 0; i < 2000; ++i) {
    if (bool(GetWindowLongW(tip, GWL_STYLE) & WS_VISIBLE) == shown) return true;
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    DispatchMessageW(&msg);
  }
  return false;
}

int customPaints = 0;
WNDPROC tipProc = nullptr;
LRESULT PaintingTip(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    ++customPaints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 128));
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return CallWindowProcW(tipProc, hwnd, message, wParam, lParam);
}

TEST_F(ControlsTest, ToolTipsShowAfterThePointerRests) {
  HWND button = Make(WC_BUTTONW, u"Eject", BS_PUSHBUTTON, 140, {10, 10, 90, 35});
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent_,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(tip, nullptr);
  TOOLINFOW tool{sizeof tool, TTF_IDISHWND | TTF_SUBCLASS, parent_, UINT_PTR(button), {}, nullptr,
                 const_cast<LPWSTR>(u"Eject the cartridge")};
  EXPECT_TRUE(Tt(tip, TTM_ADDTOOLW, 0, LPARAM(&tool)));
  TOOLINFOW area{sizeof area, 0, parent_, 7, {200, 100, 300, 150}, nullptr, const_cast<LPWSTR>(u"Slots")};
  EXPECT_TRUE(Tt(tip, TTM_ADDTOOLW, 0, LPARAM(&area)));
  EXPECT_EQ(Tt(tip, TTM_GETTOOLCOUNT), 2);
  WCHAR text[80] = {};
  TOOLINFOW query{sizeof query, 0, parent_, 7};
  query.lpszText = text;
  EXPECT_EQ(Tt(tip, TTM_GETTEXTW, 80, LPARAM(&query)), 5);
  EXPECT_EQ(std::u16string(text), u"Slots");
  area.lpszText = const_cast<LPWSTR>(u"Slots 1 to 8");
  Tt(tip, TTM_UPDATETIPTEXTW, 0, LPARAM(&area));
  Tt(tip, TTM_GETTEXTW, 80, LPARAM(&query));
  EXPECT_EQ(std::u16string(text), u"Slots 1 to 8");
  Tt(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 10);
  ShowWindow(parent_, SW_SHOW);
  // The subclassed button relays its own mouse messages.
  SendMessageW(button, WM_MOUSEMOVE, 0, At(5, 5));
  ASSERT_TRUE(WaitShown(tip, true));
  WCHAR shown[64] = {};
  GetWindowTextW(tip, shown, 64);
  EXPECT_EQ(std::u16string(shown), u"Eject the cartridge");
  SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageW(button, WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_FALSE(GetWindowLongW(tip, GWL_STYLE) & WS_VISIBLE);
  // A rectangle tool by TTM_RELAYEVENT; outside it, nothing.
  MSG msg{parent_, WM_MOUSEMOVE, 0, At(20, 200)};
  Tt(tip, TTM_RELAYEVENT, 0, LPARAM(&msg));
  msg.lParam = At(250, 120);
  Tt(tip, TTM_RELAYEVENT, 0, LPARAM(&msg));
  ASSERT_TRUE(WaitShown(tip, true));
  GetWindowTextW(tip, shown, 64);
  EXPECT_EQ(std::u16string(shown), u"Slots 1 to 8");
  // A subclass may paint the tip itself.
  tipProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(tip, GWLP_WNDPROC, LONG_PTR(&PaintingTip)));
  RedrawWindow(tip, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_GT(customPaints, 0);
  Picture p(tip);
  EXPECT_EQ(p.At(3, 3), RGB(0, 0, 128));
  SetWindowLongPtrW(tip, GWLP_WNDPROC, LONG_PTR(tipProc));
  Tt(tip, TTM_POP);
  EXPECT_FALSE(GetWindowLongW(tip, GWL_STYLE) & WS_VISIBLE);
  // Shown and popped: the tool's window heard both.
  const auto events = parentLog.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "notify 7:" + std::to_string(int(TTN_SHOW))), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "notify 7:" + std::to_string(int(TTN_POP))), 1);
  // Inactive tips never show.
  Tt(tip, TTM_ACTIVATE, FALSE);
  msg.lParam = At(260, 130);
  Tt(tip, TTM_RELAYEVENT, 0, LPARAM(&msg));
  Pump();
  EXPECT_FALSE(GetWindowLongW(tip, GWL_STYLE) & WS_VISIBLE);
  DestroyWindow(tip);
}

}  // namespace
}  // namespace controls_test
