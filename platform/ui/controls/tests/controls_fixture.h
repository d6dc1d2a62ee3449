// A parent window that records what its controls tell it (commands, notifications, owner-draw
// requests) and answers their questions, for the control tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "user_fixture.h"

namespace controls_test {

inline constexpr const char16_t* kParentClass = u"ControlsTestParent";

struct ParentLog {
  std::vector<std::string> events;
  // Answers to the parent's questions, set by a test.
  HBRUSH staticBrush = nullptr;
  std::function<UINT(UINT item, ULONG_PTR data)> measure;
  std::function<void(const std::string& event)> onEvent;
  // The parent's answer to a WM_NOTIFY (a display-info request, a custom-draw stage...).
  std::function<LRESULT(NMHDR*)> answer;
  std::vector<DRAWITEMSTRUCT> drawn;
  std::vector<DELETEITEMSTRUCT> deleted;

  void Add(const std::string& e) {
    events.push_back(e);
    if (onEvent) onEvent(e);
  }
  std::vector<std::string> Take() { return std::exchange(events, {}); }
};
inline ParentLog parentLog;

inline LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      parentLog.Add("command " + std::to_string(LOWORD(wParam)) + ":" + std::to_string(short(HIWORD(wParam))));
      return 0;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lParam);
      // Display-info requests and custom-draw stages come often: asked, not logged.
      if (nm->code != LVN_GETDISPINFOW && nm->code != NM_CUSTOMDRAW)
        parentLog.Add("notify " + std::to_string(nm->idFrom) + ":" + std::to_string(int(nm->code)));
      return parentLog.answer ? parentLog.answer(nm) : 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      parentLog.Add(std::string(message == WM_HSCROLL ? "hscroll " : "vscroll ") + std::to_string(LOWORD(wParam)) +
                    ":" + std::to_string(short(HIWORD(wParam))));
      return 0;
    case WM_DRAWITEM:
      parentLog.drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (parentLog.measure) mis->itemHeight = parentLog.measure(mis->itemID, mis->itemData);
      return TRUE;
    }
    case WM_DELETEITEM:
      parentLog.deleted.push_back(*reinterpret_cast<DELETEITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMPAREITEM: {
      auto* cis = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
      return cis->itemData1 < cis->itemData2 ? -1 : cis->itemData1 > cis->itemData2 ? 1 : 0;
    }
    case WM_CTLCOLORSTATIC:
      if (parentLog.staticBrush) return LRESULT(parentLog.staticBrush);
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class ControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InitCommonControls();
    static bool registered = [] {
      WNDCLASSEXW wc{sizeof wc};
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = ParentProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hbrBackground = HBRUSH(COLOR_3DFACE + 1);
      wc.lpszClassName = kParentClass;
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
  }
  void SetUp() override {
    parentLog = ParentLog{};
    parent_ = CreateWindowExW(0, kParentClass, u"Controls", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 400, 300,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    Pump();
  }
  HWND Make(LPCWSTR cls, LPCWSTR text, DWORD style, int id, RECT r = {10, 10, 130, 40}) {
    HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent_, HMENU(UINT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
  // A left click at a client point of a control, as the mouse sends it.
  static void Click(HWND h, int x, int y, bool dbl = false) {
    SendMessageW(h, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    SendMessageW(h, WM_LBUTTONUP, 0, At(x, y));
  }
  // A key pressed and released on the control with the focus, through the queue (characters too),
  // with Shift held around it when asked.
  static void Key(int vk, bool shift = false) {
    auto send = [](WORD key, bool up) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = key;
      i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      SendInput(1, &i, sizeof i);
      Pump();
    };
    if (shift) send(VK_SHIFT, false);
    send(WORD(vk), false);
    send(WORD(vk), true);
    if (shift) send(VK_SHIFT, true);
  }
  static std::string Notified(int id, UINT code) { return "notify " + std::to_string(id) + ":" + std::to_string(int(code)); }
  static std::string Command(int id, int code) { return "command " + std::to_string(id) + ":" + std::to_string(code); }

  HWND parent_ = nullptr;
};

}  // namespace controls_test
