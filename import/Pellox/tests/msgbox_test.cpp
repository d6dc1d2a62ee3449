// The skinned message box: boxes of one, two and three buttons laid out anew with their results
// unchanged, the option check box and its state, nested boxes, and a "#32770" window of the
// application's own left alone.
#include "KxUIMessageBox.h"
#include "kx_fixture.h"

#include <functional>

namespace {

std::vector<std::function<void(HWND)>> whileShown;
LRESULT DriverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP && !whileShown.empty()) {
    auto step = whileShown.front();
    whileShown.erase(whileShown.begin());
    step(GetActiveWindow());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Presses the box's button `id` as the user would.
void Press(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(box, id))); }

CRect InClient(HWND child, HWND parent) {
  CRect r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class MessageBoxTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    EXPECT_TRUE(CKxUICustomMsgBoxInstaller::InstallCustomMsgBox());
    driver = Make(WS_POPUP | WS_VISIBLE, u"owner");
    SetWindowPos(driver, nullptr, 100, 100, 600, 400, SWP_NOZORDER);
    SetWindowLongPtrW(driver, GWLP_WNDPROC, LONG_PTR(&DriverProc));
    whileShown.clear();
  }
  void TearDown() override { DestroyWindow(driver); }
  // Shows a box; `step` runs while it is up, with the box.
  int Show(UINT type, LPCWSTR text, LPCWSTR caption, std::function<void(HWND)> step) {
    whileShown.push_back(std::move(step));
    PostMessageW(driver, WM_APP, 0, 0);
    return MessageBoxW(driver, text, caption, type);
  }
  HWND driver = nullptr;
};

TEST_F(MessageBoxTest, ButtonsAreSkinnedCentredAndReturnTheirCodes) {
  struct Case {
    UINT type;
    int press;
    std::vector<int> ids;
  };
  const Case cases[] = {{MB_OK | MB_ICONINFORMATION, IDOK, {IDOK}},
                        {MB_YESNO | MB_ICONQUESTION, IDNO, {IDYES, IDNO}},
                        {MB_YESNOCANCEL, IDCANCEL, {IDYES, IDNO, IDCANCEL}}};
  for (const Case& c : cases) {
    bool checked = false;
    const int result = Show(c.type, u"The cartridge in drive E: is write-protected.", u"Utility", [&](HWND box) {
      checked = true;
      EXPECT_NE(CWnd::FromHandlePermanent(box), nullptr);  // taken over
      CRect window;
      GetWindowRect(box, &window);
      const int b = window.Width();
      CPoint origin = window.TopLeft();
      ScreenToClient(box, &origin);
      std::vector<int> xs;
      if (c.ids.size() == 1) xs = {(b - 88) / 2 + origin.x};
      if (c.ids.size() == 2) xs = {(b - 15) / 2 - 88, (b + 15) / 2};
      if (c.ids.size() == 3) xs = {(b - 264) / 2 - 15, (b - 88) / 2, (b + 88) / 2 + 15};
      for (size_t i = 0; i < c.ids.size(); ++i) {
        HWND button = GetDlgItem(box, c.ids[i]);
        EXPECT_NE(DYNAMIC_DOWNCAST(CKxUIButton, CWnd::FromHandlePermanent(button)), nullptr);
        const CRect r = InClient(button, box);
        EXPECT_EQ(r.left, xs[i]) << c.type << " " << i;
        EXPECT_EQ(r.top, window.Height() - 70) << c.type;
      }
      // The text static sits 20 right of where the system put the icon, 14 from the top.
      HWND text = GetDlgItem(box, 0xFFFF);
      HWND icon = GetDlgItem(box, 20);
      const CRect t = InClient(text, box);
      EXPECT_EQ(t.top, 14);
      if (icon) {
        EXPECT_EQ(InClient(icon, box).TopLeft(), CPoint(20, 14));
        EXPECT_GE(t.left, InClient(icon, box).right + 20);
      }
      EXPECT_GE(b, 103 * int(c.ids.size()) + 25);
      Press(box, c.press);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(result, c.press);
  }
}

TEST_F(MessageBoxTest, OptionCheckBoxStateOutlivesTheBox) {
  EXPECT_FALSE(CKxUIMessageBoxOption::EnableOptionMessage(u"Do not show this message again"));
  EXPECT_TRUE(CKxUIMessageBoxOption::EnableOptionMessage(u"Do not show this message again"));
  CKxUIMessageBoxOption::SetCheck(FALSE);
  for (bool tick : {true, false}) {
    Show(MB_OK, u"Formatting finished.", u"Utility", [&](HWND box) {
      auto* check = DYNAMIC_DOWNCAST(CKxUICheckBox, CWnd::FromHandlePermanent(GetDlgItem(box, KXUI_ID_MSGBOX_OPTION)));
      ASSERT_NE(check, nullptr);
      EXPECT_FALSE(check->GetCheck());  // every box starts unchecked
      // Below the message, left of nothing: at the icon's width + 30.
      EXPECT_EQ(InClient(check->m_hWnd, box).left, 30);
      if (tick) check->SetCheck(TRUE);
      Press(box, IDOK);
    });
    EXPECT_EQ(CKxUIMessageBoxOption::IsChecked(), tick);
  }
  CKxUIMessageBoxOption::EnableOptionMessage(nullptr);
  EXPECT_FALSE(CKxUIMessageBoxOption::IsOptionMessageEnabled());
  Show(MB_OK, u"No option.", u"Utility", [&](HWND box) {
    EXPECT_EQ(GetDlgItem(box, KXUI_ID_MSGBOX_OPTION), nullptr);
    Press(box, IDOK);
  });
}

TEST_F(MessageBoxTest, NestedBoxesGetObjectsOfTheirOwn) {
  CWnd* outer = nullptr;
  CWnd* inner = nullptr;
  int innerResult = 0;
  const int result = Show(MB_OKCANCEL, u"Outer", u"Utility", [&](HWND box) {
    outer = CWnd::FromHandlePermanent(box);
    innerResult = Show(MB_YESNO, u"Inner", u"Utility", [&](HWND second) {
      EXPECT_NE(second, box);
      inner = CWnd::FromHandlePermanent(second);
      Press(second, IDYES);
    });
    Press(box, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(innerResult, IDYES);
  EXPECT_NE(outer, nullptr);
  EXPECT_NE(inner, nullptr);
  EXPECT_NE(outer, inner);
}

TEST_F(MessageBoxTest, DialogOfTheApplicationIsLeftAlone) {
  HWND own = CreateWindowExW(0, u"#32770", u"Own", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(own), nullptr);
  DestroyWindow(own);
}

}  // namespace
