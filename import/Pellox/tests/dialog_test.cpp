// The skinned dialog base: what it does before and in WM_INITDIALOG, the caption text, the radio
// arrows, Escape and Enter, keys forwarded to the main window, the modal runs and their ending.
#include "KxUIDialog.h"
#include "kx_fixture.h"

#include <functional>

namespace {

constexpr UINT kOptions = 110, kNoCaption = 111;

// A dialog of the tests: notes what it saw when WM_INITDIALOG came, and runs a step of the test
// once it is up.
class TestDialog : public CKxUIDialog {
 public:
  explicit TestDialog(UINT id, CWnd* parent = nullptr) : CKxUIDialog(id, parent) {}
  bool painterBeforeInit = false;
  bool tipBeforeInit = true;
  bool tipAfterInit = false;
  std::function<void(TestDialog&)> whenUp;
  int clicks = 0;  // BN_CLICKED notices of the radio buttons 121 to 123
  using CKxUIDialog::KXUI_DDX_Check;
  using CKxUIDialog::KXUI_DDX_COMBO;
  CKxUIWndPainter& Painter() { return m_painter; }

  BOOL OnInitDialog() override {
    painterBeforeInit = m_painter.GetInstalledWnd() == this;
    tipBeforeInit = m_toolTip.m_hWnd != nullptr;
    CKxUIDialog::OnInitDialog();
    tipAfterInit = m_toolTip.m_hWnd != nullptr && m_toolTip.GetToolCount() == 1;
    if (whenUp) PostMessage(WM_APP);
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP) {
      whenUp(*this);
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= 121 && LOWORD(wParam) <= 123)
      ++clicks;
    return CKxUIDialog::WindowProc(message, wParam, lParam);
  }
};

// A key as the loop delivers it: to the focused window, through the dialog's PreTranslateMessage.
BOOL Key(CKxUIDialog& dialog, WPARAM key) {
  MSG msg{::GetFocus(), WM_KEYDOWN, key, 1, 0, {0, 0}};
  return dialog.PreTranslateMessage(&msg);
}

// The checked button of the group, 0 when none or more than one.
int Checked(HWND dialog) {
  int checked = 0;
  for (int id : {121, 122, 123})
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked = checked ? -1 : id;
  return checked < 0 ? 0 : checked;
}

class DialogTest : public UserTest {};

TEST_F(DialogTest, PainterComesBeforeInitAndControlsMoveBelowTheSkinCaption) {
  TestDialog skinned(kOptions);
  ASSERT_TRUE(skinned.Create(kOptions));
  CDialog plain(kOptions);
  ASSERT_TRUE(plain.Create(kOptions));
  EXPECT_TRUE(skinned.painterBeforeInit);
  EXPECT_FALSE(skinned.tipBeforeInit);
  EXPECT_TRUE(skinned.tipAfterInit);
  // Every control sits one caption height lower than the template puts it.
  for (int id : {120, 121, 124, 125, 1, 2}) {
    CRect a, b;
    ::GetWindowRect(::GetDlgItem(skinned.m_hWnd, id), &a);
    ::GetWindowRect(::GetDlgItem(plain.m_hWnd, id), &b);
    skinned.ScreenToClient(&a);
    plain.ScreenToClient(&b);
    EXPECT_EQ(a.top - b.top, GetSystemMetrics(SM_CYCAPTION)) << id;
    EXPECT_EQ(a.left, b.left) << id;
    EXPECT_EQ(a.Size(), b.Size()) << id;
  }
  // The window text stays the template's; the skin shows what SetWindowTextW gave.
  skinned.SetWindowTextW(u"Drive E: options");
  CString text;
  skinned.GetWindowText(text);
  EXPECT_EQ(text, CString(u"Options"));
  skinned.SetWindowTextW(nullptr);
  skinned.GetWindowText(text);
  EXPECT_EQ(text, CString(u"Options"));
  plain.DestroyWindow();
  skinned.DestroyWindow();
}

TEST_F(DialogTest, WithoutCaptionTheControlsStayWhereTheTemplatePutsThem) {
  TestDialog skinned(kNoCaption);
  ASSERT_TRUE(skinned.Create(kNoCaption));
  CDialog plain(kNoCaption);
  ASSERT_TRUE(plain.Create(kNoCaption));
  CRect a, b;
  ::GetWindowRect(::GetDlgItem(skinned.m_hWnd, 120), &a);
  ::GetWindowRect(::GetDlgItem(plain.m_hWnd, 120), &b);
  skinned.ScreenToClient(&a);
  plain.ScreenToClient(&b);
  EXPECT_EQ(a, b);
  plain.DestroyWindow();
  skinned.DestroyWindow();
}

TEST_F(DialogTest, RadioArrowsMoveInsideTheGroupWithoutWrapAndAreConsumed) {
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  CKxUIRadioButton radios[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(radios[i].SubclassDlgItem(UINT(121 + i), &dialog));
  dialog.ShowWindow(SW_SHOW);
  struct Case {
    int from;
    WPARAM key;
    int checked;  // afterwards
  };
  const Case cases[] = {
      {121, VK_RIGHT, 122}, {121, VK_DOWN, 122}, {122, VK_DOWN, 123}, {123, VK_RIGHT, 123},  // the last keeps it
      {123, VK_DOWN, 123},  {123, VK_LEFT, 122}, {122, VK_UP, 121},   {121, VK_UP, 121},     // the first keeps it
      {121, VK_LEFT, 121},
  };
  for (const Case& c : cases) {
    radios[c.from - 121].SetCheck(TRUE);
    ::SetFocus(::GetDlgItem(dialog.m_hWnd, c.from));
    dialog.clicks = 0;
    EXPECT_TRUE(Key(dialog, c.key)) << c.from << " " << c.key;
    // A key that moves the check tells the dialog once; one that stays at the end tells nothing.
    EXPECT_EQ(dialog.clicks, c.checked != c.from ? 1 : 0) << c.from << " " << c.key;
    EXPECT_EQ(Checked(dialog.m_hWnd), c.checked) << c.from << " " << c.key;
    EXPECT_EQ(::GetDlgCtrlID(::GetFocus()), c.checked) << c.from << " " << c.key;
  }
  dialog.DestroyWindow();
}

TEST_F(DialogTest, OutlineRunsAlongTheClientEdge) {
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  dialog.ShowWindow(SW_SHOW);
  CRect window, client;
  dialog.GetWindowRect(&window);
  dialog.GetClientRect(&client);
  dialog.ClientToScreen(&client);
  client.OffsetRect(-window.left, -window.top);
  ASSERT_GT(client.top, 0);  // the client lies below the caption
  Picture p(dialog.m_hWnd);
  const int x = client.left + 20, y = client.CenterPoint().y;  // beside the controls
  EXPECT_EQ(p.At(x, client.top), RGB(0, 0, 0));
  EXPECT_EQ(p.At(x, client.bottom - 1), RGB(0, 0, 0));
  EXPECT_EQ(p.At(client.left, y), RGB(0, 0, 0));
  EXPECT_EQ(p.At(client.right - 1, y), RGB(0, 0, 0));
  // No line crosses the client where the rectangle would lie without the client's offset.
  EXPECT_NE(p.At(x, client.Height() - 1), RGB(0, 0, 0));
  dialog.DestroyWindow();
}

TEST_F(DialogTest, EscapeCancelsEnterConfirmsAndModalRunsReturnTheirResults) {
  for (auto [key, result] : {std::pair{WPARAM(VK_ESCAPE), IDCANCEL}, std::pair{WPARAM(VK_RETURN), IDOK}}) {
    TestDialog dialog(kOptions);
    dialog.whenUp = [key = key](TestDialog& d) {
      ::SetFocus(::GetDlgItem(d.m_hWnd, 126));
      PostMessageW(::GetFocus(), WM_KEYDOWN, key, 1);
    };
    EXPECT_EQ(dialog.DoModal(), result);
  }
  // A template of another id, whatever the dialog was made with.
  TestDialog other(kNoCaption);
  other.whenUp = [](TestDialog& d) { d.EndDialog(7); };
  EXPECT_EQ(other.DoModalIndirect(kOptions, nullptr), 7);
  EXPECT_EQ(other.DoModalIndirect(4242, nullptr), -1);
  EXPECT_EQ(other.m_hWnd, nullptr);
}

TEST_F(DialogTest, KeysOfModelessDialogsGoToTheMainWindowWhenOneIsSet) {
  HWND main = Make(WS_POPUP, u"main");
  messageLog.Label(main, "main");
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  ::SetFocus(::GetDlgItem(dialog.m_hWnd, 1));
  messageLog.Take();
  // No main window: nothing is forwarded.
  EXPECT_EQ(CKxUIDialog::SetMainWnd(nullptr), nullptr);
  Key(dialog, VK_F5);
  EXPECT_TRUE(messageLog.Take().empty());
  CKxUIDialog::SetMainWnd(main);
  // The logging window answers 0: the key is consumed.
  EXPECT_TRUE(Key(dialog, VK_F5));
  EXPECT_EQ(messageLog.Take(), Names({"main:WM_KEYDOWN"}));
  // An edit wants its characters: they stay there.
  ::SetFocus(::GetDlgItem(dialog.m_hWnd, 126));
  Key(dialog, 'A');
  EXPECT_TRUE(messageLog.Take().empty());
  EXPECT_EQ(CKxUIDialog::SetMainWnd(nullptr), main);
  dialog.DestroyWindow();
  DestroyWindow(main);
}

TEST_F(DialogTest, TabOrderSkipsMissingIds) {
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  const UINT ids[] = {2, 999, 126, 1000, 1};
  EXPECT_TRUE(dialog.SetTabOrder(ids, 5));
  std::vector<int> last;
  for (HWND c = ::GetWindow(::GetWindow(dialog.m_hWnd, GW_CHILD), GW_HWNDLAST); c && last.size() < 3;
       c = ::GetWindow(c, GW_HWNDPREV))
    last.insert(last.begin(), ::GetDlgCtrlID(c));
  EXPECT_EQ(last, (std::vector<int>{2, 126, 1}));
  dialog.DestroyWindow();
}

TEST_F(DialogTest, DataExchangeOfCheckAndComboNormalisesAndSaves) {
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  CKxUICheckBox check;
  ASSERT_TRUE(check.Create(u"Eject after", 10, 100, &dialog, 130, CKxUICheckBox::kAlignLeft));
  CKxUIComboBox combo;
  ASSERT_TRUE(combo.SubclassDlgItem(125, &dialog));
  for (LPCWSTR s : {u"LTO", u"ODA", u"DVD"}) combo.AddString(s);
  CDataExchange load(&dialog, FALSE), save(&dialog, TRUE);
  int value = 5, selection = 2;
  dialog.KXUI_DDX_Check(&load, &check, value);
  dialog.KXUI_DDX_COMBO(&load, &combo, selection);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(check.GetCheck());
  check.SetCheck(FALSE);
  combo.SetCurSel(1);
  dialog.KXUI_DDX_Check(&save, &check, value);
  dialog.KXUI_DDX_COMBO(&save, &combo, selection);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(selection, 1);
  dialog.DestroyWindow();
}

// A nested wait inside the modal run disables the dialog and ends it (as a helper-dialog wait does):
// the parent stays disabled while the wait runs, and the modal run enables it when it returns.
TEST_F(DialogTest, EndingADisabledDialogLeavesTheParentToTheModalRun) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, kClass, u"main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  TestDialog dialog(kOptions, &parent);
  bool parentEnabledInWait = true, parentEnabledAfterEnd = true;
  dialog.whenUp = [&](TestDialog& d) {
    d.EnableWindow(FALSE);
    d.EndDialog(IDOK);
    parentEnabledAfterEnd = parent.IsWindowEnabled();
    MSG msg;  // the wait goes on a little
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    parentEnabledInWait = parent.IsWindowEnabled();
    d.EnableWindow(TRUE);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(parentEnabledAfterEnd);
  EXPECT_FALSE(parentEnabledInWait);
  EXPECT_TRUE(parent.IsWindowEnabled());
  parent.DestroyWindow();
}

TEST_F(DialogTest, CaptionButtonTipsFollowTheMouseUntilSwitchedOff) {
  TestDialog dialog(kOptions);
  ASSERT_TRUE(dialog.Create(kOptions));
  dialog.ShowWindow(SW_SHOW);
  Pump();
  CRect close;
  ASSERT_TRUE(dialog.Painter().GetSysButtonRect(2, close));
  auto tip = [&] {
    CString text;
    WCHAR buffer[256] = {};
    TOOLINFOW info{sizeof info, 0, dialog.m_hWnd, 0};
    info.lpszText = buffer;
    dialog.GetToolTipCtrl()->SendMessage(TTM_GETTEXTW, 256, LPARAM(&info));
    return CString(buffer);
  };
  dialog.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(close.left + 4, close.top + 4));
  CString expected;
  expected.LoadString(50004);
  EXPECT_FALSE(expected.IsEmpty());
  EXPECT_EQ(tip(), expected);
  dialog.EnableSystemButtonToolTips(FALSE);
  EXPECT_EQ(tip(), CString(u""));
  dialog.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(close.left + 4, close.top + 4));
  EXPECT_EQ(tip(), CString(u""));
  dialog.DestroyWindow();
}

TEST_F(DialogTest, ExtendedDialogDrawsExtendedWithItsTitleIcon) {
  CKxUIDialogEx dialog(kOptions);
  EXPECT_TRUE(dialog.GetDrawEx());
  EXPECT_FALSE(dialog.SetTitleBmp(4242));
  EXPECT_TRUE(dialog.SetTitleBmp(616, 654));
}

}  // namespace
