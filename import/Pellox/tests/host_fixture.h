// Controls under a framework parent: a popup CWnd that reflects notifications to its controls and
// counts the ones it gets itself, with the common controls registered.
#pragma once

#include <map>

#include "kx_fixture.h"
#include "ui/controls.h"

class KxHost : public CWnd {
 public:
  std::map<UINT, int> codes;  // notification code -> how often the parent got it
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    const BOOL handled = CWnd::OnNotify(wParam, lParam, result);
    ++codes[reinterpret_cast<NMHDR*>(lParam)->code];
    return handled;
  }
};

class HostTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);
    ASSERT_TRUE(host.CreateEx(0, kClass, u"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, CRect(100, 100, 600, 500),
                              nullptr, 0));
    SetActiveWindow(host.m_hWnd);
  }
  void TearDown() override {
    host.DestroyWindow();
    Pump();
  }
  // Paints a window and its children now.
  static void Paint(CWnd& wnd) {
    wnd.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
  }
  KxHost host;
};
