// The skinned combo box: its height, the dropped rectangle against the screen's edges, the CBN_
// notification orders, every way out of the open list releasing the mouse capture, the keyboard
// table, separators and disabled items, and the template combo box it replaces.
#include "KxUIComboBox.h"
#include "controls_fixture.h"

namespace {

class ComboTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, CRect(10, 10, 170, 200),
                             &parent, 90));
    for (const char16_t* s : {u"zero", u"one", u"\nSeparator", u"three", u"\nfour", u"five"}) combo.AddString(s);
    parent.commands.clear();
  }
  void TearDown() override {
    combo.DestroyWindow();
    ControlsTest::TearDown();
  }
  std::vector<UINT> Codes() {
    std::vector<UINT> codes;
    for (const auto& c : parent.commands)
      if (c.id == 90) codes.push_back(c.code);
    parent.commands.clear();
    return codes;
  }
  CString Shown() {
    CString text;
    combo.GetWindowText(text);
    return text;
  }
  // The centre of an item of the open list, in the list window's client coordinates.
  LPARAM ItemPoint(int index) {
    CRect item;
    ::SendMessageW(combo.GetRealListBox(), LB_GETITEMRECT, WPARAM(index), LPARAM(&item));
    return MAKELPARAM(item.left + 10, item.top + item.Height() / 2);
  }
  void Open() {
    combo.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(20, 10));
    combo.SendMessage(WM_LBUTTONUP, 0, At(20, 10));
    ASSERT_TRUE(combo.GetDroppedState());
    ASSERT_EQ(GetCapture(), combo.ListPart().m_hWnd);
  }
  BOOL Key(UINT key) {
    MSG msg{combo.m_hWnd, WM_KEYDOWN, key, 0};
    return combo.PreTranslateMessage(&msg);
  }
  CKxUIComboBox combo;
};

TEST_F(ComboTest, HeightAndDroppedRect) {
  EXPECT_EQ(SizeOf(combo).cy, 24);
  CKxUIComboBox large;
  ASSERT_TRUE(large.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(10, 50, 170, 70), &parent, 91,
                           KX_COMBOBOX_SIZE_1));
  EXPECT_EQ(SizeOf(large).cy, 28);
  // Six items: the list shrinks to them (plus its 1-pixel border twice); many items: 300 at most.
  CRect control;
  combo.GetWindowRect(&control);
  CRect dropped = combo.GetDroppedRect();
  EXPECT_EQ(dropped.Height(), combo.ListPart().GetTotalHeight() + 2);
  EXPECT_EQ(dropped.top, control.bottom);
  EXPECT_EQ(dropped.left, control.left);
  for (int i = 0; i < 40; ++i) large.AddString(u"item");
  EXPECT_EQ(large.GetDroppedRect().Height(), 300);
}

TEST_F(ComboTest, DroppedRectAgainstTheScreenEdges) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  parent.SetWindowPos(nullptr, cx - 200, cy - 60, 200, 60, SWP_NOZORDER | SWP_NOACTIVATE);
  combo.SetDroppedWidth(300);
  CRect control;
  combo.GetWindowRect(&control);
  const CRect dropped = combo.GetDroppedRect();
  EXPECT_EQ(dropped.bottom, control.top);  // above the control
  EXPECT_EQ(dropped.right, control.right);  // right-aligned with it
  EXPECT_EQ(dropped.Width(), 300);
  // Preferring to open upwards near the top of the screen opens downwards.
  parent.SetWindowPos(nullptr, 0, 0, 200, 60, SWP_NOZORDER | SWP_NOACTIVATE);
  combo.SetListBoxDirection(TRUE);
  combo.GetWindowRect(&control);
  EXPECT_EQ(combo.GetDroppedRect().top, control.bottom);
}

TEST_F(ComboTest, NotificationOrders) {
  combo.SetFocus();
  EXPECT_EQ(Codes(), std::vector<UINT>{UINT(CBN_SETFOCUS)});
  Open();
  EXPECT_EQ(Codes(), std::vector<UINT>{UINT(CBN_DROPDOWN)});
  combo.ListPart().SendMessage(WM_LBUTTONUP, 0, ItemPoint(1));
  EXPECT_FALSE(combo.GetDroppedState());
  EXPECT_EQ(Codes(), (std::vector<UINT>{UINT(CBN_CLOSEUP), UINT(CBN_SELCHANGE), UINT(CBN_SELENDOK)}));
  EXPECT_EQ(Shown(), u"one");
  // The same item again: no CBN_SELCHANGE.
  Open();
  combo.ListPart().SendMessage(WM_LBUTTONUP, 0, ItemPoint(1));
  EXPECT_EQ(Codes(), (std::vector<UINT>{UINT(CBN_DROPDOWN), UINT(CBN_CLOSEUP), UINT(CBN_SELENDOK)}));
  // Escape after moving through the list: the committed item comes back.
  Open();
  combo.ListPart().SendMessage(WM_MOUSEMOVE, 0, ItemPoint(3));
  EXPECT_EQ(combo.GetCurSel(), 3);
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(Shown(), u"one");
  EXPECT_EQ(Codes(), (std::vector<UINT>{UINT(CBN_DROPDOWN), UINT(CBN_SELENDCANCEL), UINT(CBN_CLOSEUP)}));
  // The mouse over a disabled item or a separator selects nothing new.
  Open();
  combo.ListPart().SendMessage(WM_MOUSEMOVE, 0, ItemPoint(4));
  combo.ListPart().SendMessage(WM_MOUSEMOVE, 0, ItemPoint(2));
  EXPECT_EQ(combo.GetCurSel(), 1);
  combo.ShowDropDown(FALSE);
  EXPECT_EQ(Codes(), (std::vector<UINT>{UINT(CBN_DROPDOWN), UINT(CBN_CLOSEUP)}));
}

TEST_F(ComboTest, EveryWayOutReleasesTheCapture) {
  CWnd other;
  ASSERT_TRUE(other.CreateEx(0, u"#32770", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 200, 10, 50, 20, parent.m_hWnd, nullptr));
  struct Way {
    const char* name;
    std::function<void()> leave;
  };
  const std::vector<Way> ways = {
      {"release on an item", [&] { combo.ListPart().SendMessage(WM_LBUTTONUP, 0, ItemPoint(3)); }},
      {"press outside", [&] { combo.ListPart().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(-30, -30)); }},
      {"escape", [&] { Key(VK_ESCAPE); }},
      {"tab", [&] { EXPECT_FALSE(Key(VK_TAB)); }},
      {"return", [&] { Key(VK_RETURN); }},
      {"alt+up", [&] { combo.SendMessage(WM_SYSKEYDOWN, VK_UP, LPARAM(0x20000000)); }},
      {"focus lost", [&] { other.SetFocus(); }},
  };
  for (const Way& way : ways) {
    combo.SetFocus();
    Open();
    way.leave();
    EXPECT_FALSE(combo.GetDroppedState()) << way.name;
    EXPECT_EQ(GetCapture(), nullptr) << way.name;
  }
  // Alt+Down opens it again, with the capture.
  combo.SetFocus();
  combo.SendMessage(WM_SYSKEYDOWN, VK_DOWN, LPARAM(0x20000000));
  EXPECT_TRUE(combo.GetDroppedState());
  EXPECT_EQ(GetCapture(), combo.ListPart().m_hWnd);
  Key(VK_ESCAPE);
  other.DestroyWindow();
}

TEST_F(ComboTest, KeyboardAndSelectionRules) {
  combo.SetCurSel(0);
  Codes();
  struct Step {
    UINT key;
    int selected;
  };
  // Down: zero -> one -> three (the separator skipped) -> five (the disabled item skipped); Up back.
  for (const Step& s : std::vector<Step>{{VK_DOWN, 1}, {VK_DOWN, 3}, {VK_DOWN, 5}, {VK_DOWN, 5}, {VK_UP, 3},
                                         {VK_HOME, 0}, {VK_END, 5}, {VK_PRIOR, 0}, {VK_NEXT, 5}}) {
    EXPECT_TRUE(Key(s.key));
    EXPECT_EQ(combo.GetCurSel(), s.selected) << s.key;
  }
  // With the list closed each move is committed at once.
  combo.SetCurSel(0);
  Codes();
  Key(VK_DOWN);
  EXPECT_EQ(Codes(), (std::vector<UINT>{UINT(CBN_SELCHANGE), UINT(CBN_SELENDOK)}));
  EXPECT_FALSE(Key('A'));
  // A separator by index moves two on; a disabled item is refused.
  EXPECT_EQ(combo.SetCurSel(2), -1);  // the item two on (disabled) cannot be selected either
  EXPECT_EQ(combo.SetCurSel(4), -1);
  EXPECT_EQ(combo.GetCurSel(), 1);
  combo.InsertSeparator(0);  // 0 sep, 1 zero, 2 one, 3 sep, 4 three
  EXPECT_EQ(combo.SetCurSel(0), 2);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(combo.SendMessage(WM_GETDLGCODE), DLGC_WANTARROWS);
}

TEST_F(ComboTest, TextRules) {
  // The wheel moves through the items when the list is closed.
  combo.SetCurSel(0);
  combo.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  EXPECT_EQ(combo.GetCurSel(), 1);
  combo.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(combo.GetCurSel(), 0);

  combo.SetCurSel(1);
  combo.SetWindowText(u"other");
  EXPECT_EQ(Shown(), u"one");  // a drop-down list keeps its text
  EXPECT_EQ(combo.GetEditSel(), DWORD(-1));
  EXPECT_EQ(combo.DeleteString(2), -1);  // a separator
  combo.EnableItem(1, FALSE);
  EXPECT_EQ(Shown(), u"");
  combo.EnableItem(1, TRUE);
  combo.SetCurSel(1);
  combo.DeleteString(1);
  EXPECT_EQ(Shown(), u"");
}

TEST_F(ComboTest, FaceAndText) {
  combo.SetCurSel(3);
  combo.UpdateWindow();
  Picture pic(combo.m_hWnd, PW_CLIENTONLY);
  CBitmap centre;
  centre.LoadBitmap(639);
  EXPECT_EQ(pic.At(80, 1), BitmapPixel(HBITMAP(centre.m_hObject), 0, 1));
  EXPECT_TRUE(pic.Has(CRect(6, 4, 100, 20), 0xDCDCDC));
}

TEST_F(ComboTest, TakesTheTemplatesPlaceInTheTabOrder) {
  HWND first = Plain(WC_EDITW, u"", WS_TABSTOP, 10, 100, 50, 20, 92);
  Plain(WC_COMBOBOXW, u"", WS_TABSTOP | CBS_DROPDOWNLIST, 70, 100, 100, 120, 93);
  HWND last = Plain(WC_EDITW, u"", WS_TABSTOP, 180, 100, 50, 20, 94);
  CKxUIComboBox replaced;
  ASSERT_TRUE(replaced.SubclassDlgItem(93, &parent));
  EXPECT_EQ(::GetWindow(first, GW_HWNDNEXT), replaced.m_hWnd);
  EXPECT_EQ(::GetWindow(replaced.m_hWnd, GW_HWNDNEXT), last);
  EXPECT_EQ(SizeOf(replaced).cy, 24);
  EXPECT_EQ(::GetNextDlgTabItem(parent.m_hWnd, first, FALSE), replaced.m_hWnd);
  replaced.DestroyWindow();
}

}  // namespace
