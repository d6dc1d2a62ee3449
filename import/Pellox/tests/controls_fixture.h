// The fixture of the skinned controls' tests: a framework parent window (it reflects owner drawing
// and notifications to the controls) that logs the commands it gets.
#pragma once

#include <functional>

#include "kx_fixture.h"

class LogParent : public CWnd {
 public:
  struct Command {
    UINT id;
    UINT code;
    bool operator==(const Command&) const = default;
  };
  std::vector<Command> commands;
  std::function<void(UINT id, UINT code)> onCommand;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) {
      commands.push_back({LOWORD(wParam), HIWORD(wParam)});
      if (onCommand) onCommand(LOWORD(wParam), HIWORD(wParam));
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};
using Commands = std::vector<LogParent::Command>;

class ControlsTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    ASSERT_TRUE(parent.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
  }
  void TearDown() override {
    ReleaseCapture();
    parent.DestroyWindow();
    AfxDeleteTempMaps();
  }
  // A plain control of the platform, as a dialog template makes it, for subclassing.
  HWND Plain(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int w, int h, UINT id = 0) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent.m_hWnd,
                           HMENU(UINT_PTR(id)), nullptr, nullptr);
  }
  static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
  static CSize SizeOf(const CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    return r.Size();
  }
  LogParent parent;
};
