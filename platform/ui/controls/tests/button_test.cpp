// Button: dialog codes, clicks by mouse, space and BM_CLICK, the automatic styles' states before
// BN_CLICKED, radio groups, owner-drawn states and the classic look.
#include "controls_fixture.h"

namespace controls_test {
namespace {

TEST_F(ControlsTest, ButtonDialogCodesFollowTheStyle) {
  const struct {
    DWORD style;
    LRESULT code;
  } cases[] = {
      {BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},   {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
      {BS_AUTOCHECKBOX, DLGC_BUTTON},                         {BS_CHECKBOX, DLGC_BUTTON},
      {BS_RADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},       {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
      {BS_GROUPBOX, DLGC_STATIC},                             {BS_OWNERDRAW, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
  };
  for (const auto& c : cases) {
    HWND b = Make(WC_BUTTONW, u"B", c.style, 10);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), c.code) << "style " << c.style;
    DestroyWindow(b);
  }
}

TEST_F(ControlsTest, ButtonClicksChangeTheAutomaticStateBeforeTellingTheParent) {
  HWND check = Make(WC_BUTTONW, u"&Remember", BS_AUTOCHECKBOX | WS_TABSTOP, 11);
  HWND manual = Make(WC_BUTTONW, u"Manual", BS_CHECKBOX, 12, {10, 50, 130, 70});
  HWND tri = Make(WC_BUTTONW, u"Three", BS_AUTO3STATE, 13, {10, 80, 130, 100});
  std::vector<LRESULT> checkAtClick;
  parentLog.onEvent = [&](const std::string&) { checkAtClick.push_back(SendMessageW(check, BM_GETCHECK, 0, 0)); };
  Click(check, 5, 5);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
  EXPECT_EQ(checkAtClick, std::vector<LRESULT>{BST_CHECKED});
  // A release outside the button is no click; a press moved back inside is.
  SendMessageW(check, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageW(check, WM_MOUSEMOVE, MK_LBUTTON, At(500, 5));
  EXPECT_EQ(SendMessageW(check, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  SendMessageW(check, WM_LBUTTONUP, 0, At(500, 5));
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
  // Space on the focused button, and BM_CLICK.
  SetFocus(check);
  Key(VK_SPACE);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), LRESULT(BST_UNCHECKED));
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 11), BST_CHECKED);
  // A plain check box tells the parent and leaves its state to it.
  Click(manual, 5, 5);
  EXPECT_EQ(SendMessageW(manual, BM_GETCHECK, 0, 0), LRESULT(BST_UNCHECKED));
  // Three states in turn.
  std::vector<LRESULT> states;
  for (int i = 0; i < 3; ++i) {
    Click(tri, 5, 5);
    states.push_back(SendMessageW(tri, BM_GETCHECK, 0, 0));
  }
  EXPECT_EQ(states, (std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  parentLog.onEvent = nullptr;
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(11, BN_CLICKED), Command(11, BN_CLICKED),
                                                        Command(11, BN_CLICKED), Command(12, BN_CLICKED),
                                                        Command(13, BN_CLICKED), Command(13, BN_CLICKED),
                                                        Command(13, BN_CLICKED)}));
  // A disabled button takes no BM_CLICK.
  EnableWindow(check, FALSE);
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_TRUE(parentLog.Take().empty());
}

TEST_F(ControlsTest, AutomaticRadioButtonsCheckOneOfTheirGroup) {
  HWND a = Make(WC_BUTTONW, u"A", BS_AUTORADIOBUTTON | WS_GROUP, 21, {10, 10, 100, 30});
  HWND b = Make(WC_BUTTONW, u"B", BS_AUTORADIOBUTTON, 22, {10, 30, 100, 50});
  HWND c = Make(WC_BUTTONW, u"C", BS_AUTORADIOBUTTON, 23, {10, 50, 100, 70});
  HWND other = Make(WC_BUTTONW, u"Other group", BS_AUTORADIOBUTTON | WS_GROUP, 24, {10, 70, 100, 90});
  SendMessageW(other, BM_SETCHECK, BST_CHECKED, 0);
  Click(a, 3, 3);
  Click(c, 3, 3);
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), LRESULT(BST_UNCHECKED));
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), LRESULT(BST_UNCHECKED));
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
  EXPECT_EQ(SendMessageW(other, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
  CheckRadioButton(parent_, 21, 23, 22);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 22), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 23), BST_UNCHECKED);
}

TEST_F(ControlsTest, OwnerDrawnButtonsGetTheirStatesInDrawItem) {
  HWND b = Make(WC_BUTTONW, u"Owner", BS_OWNERDRAW, 30);
  UpdateWindow(b);
  ASSERT_FALSE(parentLog.drawn.empty());
  EXPECT_EQ(parentLog.drawn.back().CtlType, ODT_BUTTON);
  EXPECT_EQ(parentLog.drawn.back().itemAction, ODA_DRAWENTIRE);
  EXPECT_EQ(parentLog.drawn.back().itemState, 0u);
  parentLog.drawn.clear();
  SetFocus(b);
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  ASSERT_GE(parentLog.drawn.size(), 2u);
  EXPECT_EQ(parentLog.drawn[0].itemAction, ODA_FOCUS);
  EXPECT_EQ(parentLog.drawn.back().itemAction, ODA_SELECT);
  EXPECT_EQ(parentLog.drawn.back().itemState, ODS_SELECTED | ODS_FOCUS);
  SendMessageW(b, WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(parentLog.drawn.back().itemState, ODS_FOCUS);
  EnableWindow(b, FALSE);
  parentLog.drawn.clear();
  RedrawWindow(b, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_FALSE(parentLog.drawn.empty());
  EXPECT_TRUE(parentLog.drawn.back().itemState & ODS_DISABLED);
}

TEST_F(ControlsTest, ButtonsDrawTheClassicLook) {
  HWND push = Make(WC_BUTTONW, u"OK", BS_DEFPUSHBUTTON, 1, {10, 10, 85, 33});
  HWND check = Make(WC_BUTTONW, u"Check", BS_AUTOCHECKBOX, 2, {10, 40, 110, 60});
  HWND group = Make(WC_BUTTONW, u"Group", BS_GROUPBOX, 3, {150, 10, 300, 100});
  SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  {
    Picture p(push);
    EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_WINDOWFRAME));   // the default button's black frame
    EXPECT_EQ(p.At(1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));  // raised: white at the top left
    EXPECT_EQ(p.At(2, 2), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(p.At(73, 21), GetSysColor(COLOR_3DDKSHADOW));  // and dark at the bottom right
    EXPECT_EQ(p.At(5, 5), GetSysColor(COLOR_BTNFACE));
    EXPECT_TRUE(p.HasInk({20, 4, 55, 19}));  // the caption
  }
  {
    Picture p(check);
    // A sunken white box with the check mark, text to its right.
    const int top = (20 - 13) / 2;
    EXPECT_EQ(p.At(0, top), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(p.At(2, top + 2), GetSysColor(COLOR_WINDOW));
    EXPECT_TRUE(p.Has({3, top + 3, 10, top + 10}, GetSysColor(COLOR_WINDOWTEXT)));
    EXPECT_TRUE(p.HasInk({17, 2, 60, 18}));
  }
  {
    Picture p(group);
    // The etched frame: shadow then highlight, below the middle of the caption.
    EXPECT_EQ(p.At(0, 60), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(p.At(1, 60), GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  // A parent's brush for WM_CTLCOLORSTATIC paints the check box's background.
  parentLog.staticBrush = CreateSolidBrush(RGB(0, 128, 0));
  RedrawWindow(check, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  {
    Picture p(check);
    EXPECT_EQ(p.At(95, 2), RGB(0, 128, 0));
  }
  DestroyWindow(check);
  DeleteObject(parentLog.staticBrush);
}

}  // namespace
}  // namespace controls_test
