// The skinned list box: separators and disabled items, the selection that never rests on them, page
// movement, the scroll bar shown when the items do not fit, hit tests and re-issued notifications.
#include "KxUIListBox.h"
#include "controls_fixture.h"

namespace {

class ListBoxTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | LBS_NOTIFY, CRect(10, 10, 160, 110),
                            &parent, 80));
  }
  void TearDown() override {
    list.DestroyWindow();
    ControlsTest::TearDown();
  }
  CSize ChildSize() {
    CRect r;
    ::GetClientRect(list.GetListBox(), &r);
    return r.Size();
  }
  CKxUIListBox list;
};

TEST_F(ListBoxTest, SeparatorsAndDisabledItems) {
  list.AddString(u"alpha");
  list.AddSeparator();
  list.AddString(u"beta");
  EXPECT_TRUE(list.IsSeparator(1));
  EXPECT_EQ(list.GetItemHeight(1), 8);
  EXPECT_GT(list.GetItemHeight(0), 8);
  EXPECT_EQ(list.GetItemHeight(7), -1);
  EXPECT_EQ(list.DeleteString(1), -1);  // refused: a separator
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.DeleteSeparator(0), -1);  // not a separator
  EXPECT_EQ(list.DeleteSeparator(1), 2);
  EXPECT_EQ(list.IsItemEnabled(1), 1);

  // Disabling puts a line feed before the text; enabling takes it away again.
  EXPECT_EQ(list.EnableItem(1, FALSE), 1);
  CString text;
  list.GetText(1, text);
  EXPECT_EQ(text, u"\nbeta");
  EXPECT_EQ(list.IsItemEnabled(1), 0);
  EXPECT_FALSE(list.IsItemSelectable(1));
  EXPECT_EQ(list.EnableItem(1, FALSE), 0);  // already
  EXPECT_EQ(list.EnableItem(1, TRUE), 0);
  list.GetText(1, text);
  EXPECT_EQ(text, u"beta");
  list.AddSeparator();
  EXPECT_EQ(list.EnableItem(2, TRUE), -1);

  // SetCurSel refuses what cannot be selected and keeps the selection; -1 clears it.
  list.EnableItem(1, FALSE);
  EXPECT_EQ(list.SetCurSel(0), 0);
  EXPECT_EQ(list.SetCurSel(1), LB_ERR);
  EXPECT_EQ(list.SetCurSel(2), LB_ERR);
  EXPECT_EQ(list.GetCurSel(), 0);
  list.SetCurSel(-1);
  EXPECT_EQ(list.GetCurSel(), -1);
}

TEST_F(ListBoxTest, KeysSkipDisabledItemsAndNotify) {
  list.AddString(u"A");
  list.AddString(u"\nB");
  list.AddString(u"C");
  list.SetCurSel(0);
  parent.commands.clear();
  HWND child = list.GetListBox();
  SendMessageW(child, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(list.GetCurSel(), 2);
  SendMessageW(child, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(list.GetCurSel(), 0);
  ASSERT_FALSE(parent.commands.empty());
  EXPECT_EQ(parent.commands.back(), (LogParent::Command{80, LBN_SELCHANGE}));
  // A click on the disabled item moves on in the direction of travel.
  CRect item;
  list.GetItemRect(1, &item);
  SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.left + 5, item.top + 3));
  SendMessageW(child, WM_LBUTTONUP, 0, MAKELPARAM(item.left + 5, item.top + 3));
  EXPECT_EQ(list.GetCurSel(), 2);
}

TEST_F(ListBoxTest, PageMovement) {
  // 0 a, 1 sep, 2 b, 3 disabled, 4 c, 5 d
  for (const char16_t* s : {u"a", u"\nSeparator", u"b", u"\nx", u"c", u"d"}) list.AddString(s);
  struct Case {
    bool forward;
    int index, count, expected;
  };
  for (const Case& c : std::vector<Case>{{true, 0, 3, 4},
                                         {true, 0, 1, 2},
                                         {true, 2, 10, 5},  // nothing at or after 12: the nearest below it
                                         {true, 5, 1, -1},
                                         {false, 5, 2, 2},
                                         {false, 4, 4, 0},
                                         {false, 2, 5, 0},  // nothing before -3: the nearest above it
                                         {false, 0, 1, -1}}) {
    EXPECT_EQ(c.forward ? list.GetFowardSel(c.index, c.count) : list.GetBackSel(c.index, c.count), c.expected)
        << c.forward << " " << c.index << " " << c.count;
  }
}

TEST_F(ListBoxTest, ScrollBarWhenItemsDoNotFit) {
  const int full = ChildSize().cx;
  list.AddString(u"one");
  EXPECT_FALSE(list.ScrollBar().IsWindowVisible());
  for (int i = 0; i < 20; ++i) list.AddString(u"more");
  EXPECT_TRUE(list.ScrollBar().IsWindowVisible());
  EXPECT_EQ(ChildSize().cx, full - CKxUIListBox::kScrollBarWidth);
  EXPECT_GT(list.GetTotalHeight(), 100);
  list.SetTopIndex(5);
  list.ListBox().SyncScrollPos();
  EXPECT_EQ(list.ScrollBar().GetScrollPos(), 5);
  list.ResetContent();
  EXPECT_EQ(list.GetTotalHeight(), 0);
  EXPECT_FALSE(list.ScrollBar().IsWindowVisible());
  EXPECT_EQ(ChildSize().cx, full);
}

TEST_F(ListBoxTest, HitTest) {
  for (int i = 0; i < 10; ++i) list.AddString(u"item");
  const int h = list.GetItemHeight(0);
  CRect client;
  ::GetClientRect(list.GetListBox(), &client);
  UINT where = 0;
  EXPECT_EQ(list.HitTest(CPoint(5, h + 2), &where), 1);
  EXPECT_EQ(where, UINT(CKxUIListBox::HT_LIST | CKxUIListBox::HT_ITEM));
  const int partial = client.Height() / h;  // the last, partly visible item
  EXPECT_EQ(list.HitTest(CPoint(5, partial * h + 1), &where), -1);
  EXPECT_EQ(where, UINT(CKxUIListBox::HT_LIST));
  EXPECT_EQ(list.HitTest(CPoint(client.right + 5, 10), &where), -1);
  EXPECT_EQ(where, UINT(CKxUIListBox::HT_SCROLLBAR));
  EXPECT_EQ(list.HitTest(CPoint(500, 500), &where), -1);
  EXPECT_EQ(where, UINT(CKxUIListBox::HT_OUTSIDE));
}

TEST_F(ListBoxTest, ItemLook) {
  list.AddString(u"plain");
  list.AddString(u"\ndisabled");
  list.AddSeparator();
  list.SetCurSel(0);
  CRect item0, item1, sep;
  list.GetItemRect(0, &item0);
  list.GetItemRect(1, &item1);
  list.GetItemRect(2, &sep);
  Picture pic(list.GetListBox(), PW_CLIENTONLY);
  EXPECT_EQ(pic.At(item0.right - 4, item0.top + 4), RGB(0, 120, 216));
  EXPECT_EQ(pic.At(item1.right - 4, item1.top + 4), RGB(78, 78, 78));
  EXPECT_TRUE(pic.Has(CRect(item1.left, item1.top, item1.right, item1.bottom), RGB(104, 104, 104)));
  EXPECT_FALSE(pic.Has(CRect(item1.left, item1.top, item1.right, item1.bottom), RGB(220, 220, 220)));
  EXPECT_EQ(pic.At(sep.left + 10, sep.top + 4), RGB(100, 100, 100));
}

TEST_F(ListBoxTest, TakesTheTemplatesPlace) {
  HWND before = Plain(WC_EDITW, u"", 0, 0, 0, 10, 10, 90);
  HWND plain = Plain(WC_LISTBOXW, u"", WS_VSCROLL | LBS_NOTIFY | LBS_MULTICOLUMN, 20, 150, 120, 80, 91);
  CKxUIListBox replaced;
  ASSERT_TRUE(replaced.SubclassDlgItem(91, &parent));
  EXPECT_FALSE(IsWindow(plain));
  EXPECT_EQ(parent.GetDlgItem(91)->m_hWnd, replaced.m_hWnd);
  EXPECT_EQ(::GetWindow(before, GW_HWNDNEXT), replaced.m_hWnd);
  CRect r;
  replaced.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  EXPECT_EQ(r, CRect(20, 150, 140, 230));
  EXPECT_FALSE(::GetWindowLongW(replaced.GetListBox(), GWL_STYLE) & LBS_MULTICOLUMN);
  EXPECT_TRUE(::GetWindowLongW(replaced.GetListBox(), GWL_STYLE) & LBS_OWNERDRAWVARIABLE);
  EXPECT_TRUE(replaced.ScrollBar().m_hWnd != nullptr);
  replaced.DestroyWindow();
}

}  // namespace
