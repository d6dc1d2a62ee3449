// The skinned header and report list on the platform's list view: the header's height, sort mark and
// click, the rows' colours and stripes read back as pixels, callback and owner-data items, long texts
// shortened in place, check boxes, and the helpers of the extended list.
#include "KxUIListCtrl.h"
#include "base/text.h"
#include "host_fixture.h"
#include "resource.h"
#include "ui/controls.h"

namespace {

// Exposes the protected steps.
class TestList : public CKxUIListCtrlEx {
 public:
  using CKxUIListCtrl::AdjustHeaderArea;
  std::u16string ownerText;
  CString OnNeedText(void*, int subItem) const override {
    return CString((ownerText + jov::Utf8ToUtf16(std::to_string(subItem))).c_str());
  }
};

// Whether the rectangle holds a pixel of another colour than `background` (text drawn on it).
bool HasOther(const Picture& p, RECT r, COLORREF background) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (!Near(p.At(x, y), background, 24)) return true;
  return false;
}

constexpr COLORREF kRow = RGB(59, 59, 59), kOddRow = RGB(52, 52, 52), kFocusedSel = RGB(0, 120, 216),
                   kUnfocusedSel = RGB(38, 87, 128);

class ListTest : public HostTest {
 protected:
  void TearDown() override {
    list.DestroyWindow();
    HostTest::TearDown();
  }
  // A report list as a dialog makes it, subclassed by the skinned list, with `rows` items.
  void MakeList(int rows, DWORD style = 0, int height = 300) {
    HWND lv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 10,
                              10, 400, height, host.m_hWnd, HMENU(7), nullptr, nullptr);
    ASSERT_TRUE(list.SubclassWindow(lv));
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 150);
    list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 100);
    for (int i = 0; i < rows; ++i) {
      const std::u16string text = u"Row " + jov::Utf8ToUtf16(std::to_string(i));
      list.InsertItem(list.GetItemCount(), text.c_str());
      list.SetItemText(i, 1, u"1 KB");
    }
    Paint();
  }
  void Paint() { HostTest::Paint(list); }
  COLORREF Pixel(int x, int y) {
    Picture p(list.m_hWnd, PW_CLIENTONLY);
    return p.At(x, y);
  }
  CRect Row(int item) {
    CRect r;
    list.GetItemRect(item, &r, LVIR_BOUNDS);
    return r;
  }
  TestList list;
};

TEST_F(ListTest, HeaderIs22HighAndItsSortMarkKeepsItsType) {
  MakeList(3);
  CKxUIHeaderCtrl* header = list.GetHeaderCtrl();
  ASSERT_NE(header, nullptr);
  CRect r;
  header->GetWindowRect(&r);
  EXPECT_EQ(r.Height(), 22);
  EXPECT_EQ(Row(0).top, 22);  // the first row right under it
  EXPECT_TRUE(list.SetSortMark(1, CKxUIHeaderCtrl::SORT_UP));
  int column = 0;
  CKxUIHeaderCtrl::_SortType type = CKxUIHeaderCtrl::SORT_DOWN;
  EXPECT_TRUE(list.SetSortMark(3, CKxUIHeaderCtrl::SORT_NONE));
  EXPECT_TRUE(list.GetSortMark(column, type));
  EXPECT_EQ(column, -1);
  EXPECT_EQ(type, CKxUIHeaderCtrl::SORT_UP);
  // The mark at the item's right end, 19 pixels in; none on a column of 21 pixels (without a title,
  // whose room the mark would take).
  LoadSkinImages();
  CBitmap up;
  up.LoadBitmap(IDB_KXUI_HEADER_SORT_UP);
  list.SetSortMark(0, CKxUIHeaderCtrl::SORT_UP);
  list.SetColumnWidth(1, 21);
  header->UpdateWindow();
  header->GetItemRect(0, &r);
  {
    Picture p(header->m_hWnd, PW_CLIENTONLY);
    for (POINT at : {POINT{2, 2}, POINT{5, 5}, POINT{8, 3}})
      EXPECT_TRUE(Near(p.At(r.right - 19 + at.x, (22 - 11) / 2 + at.y), BitmapPixel(HBITMAP(up.m_hObject), at.x, at.y)));
  }
  header->GetItemRect(1, &r);
  LVCOLUMNW untitled{LVCF_TEXT, 0, 0, const_cast<LPWSTR>(u"")};
  list.SetColumn(1, &untitled);
  auto column1 = [&] {
    header->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Picture p(header->m_hWnd, PW_CLIENTONLY);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 22; ++y)
      for (int x = r.left; x < r.right; ++x) pixels.push_back(p.At(x, y));
    return pixels;
  };
  list.SetSortMark(-1, CKxUIHeaderCtrl::SORT_NONE);
  const auto plain = column1();
  list.SetSortMark(1, CKxUIHeaderCtrl::SORT_UP);
  EXPECT_EQ(column1(), plain);
}

TEST_F(ListTest, HeaderClickIsToldOnceOnRelease) {
  MakeList(2);
  CKxUIHeaderCtrl* header = list.GetHeaderCtrl();
  host.codes.clear();
  header->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 10));
  header->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(40, 10));
  EXPECT_EQ(host.codes[LVN_COLUMNCLICK], 1);
  // Moving off the item before the release cancels the click.
  host.codes.clear();
  header->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 10));
  header->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 40));
  header->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(40, 40));
  EXPECT_EQ(host.codes[LVN_COLUMNCLICK], 0);
}

struct StripeCase {
  int items;
  int firstStripeRow;  // the first striped row below the items, counted from the last item's bottom
};
class StripeTest : public ListTest, public testing::WithParamInterface<StripeCase> {};

TEST_P(StripeTest, StripesBelowTheLastRow) {
  const StripeCase c = GetParam();
  MakeList(c.items);
  EXPECT_EQ(list.GetItemCount(), c.items);
  EXPECT_FALSE(list.HasPlaceholder());  // gone with the first painted item, itself in an empty list
  const int h = c.items ? Row(0).Height() : list.GetRowHeight();
  const int bottom = c.items ? Row(c.items - 1).bottom : 22;
  EXPECT_EQ(Pixel(380, bottom + c.firstStripeRow * h + 2), kOddRow);
  EXPECT_EQ(Pixel(380, bottom + (1 - c.firstStripeRow) * h + 2), kRow);
  EXPECT_EQ(Pixel(380, bottom + (2 + c.firstStripeRow) * h + 2), kOddRow);
  // Rows themselves alternate, also right of the last column.
  if (c.items >= 2) {
    EXPECT_EQ(Pixel(380, Row(0).top + 2), kRow);
    EXPECT_EQ(Pixel(380, Row(1).top + 2), kOddRow);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StripeTest, testing::Values(StripeCase{0, 1}, StripeCase{3, 0}, StripeCase{4, 1}));

TEST_F(ListTest, ItemsDeletedBeforeTheFirstPaintLeaveTheCountRight) {
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 400, 300, host.m_hWnd,
                            HMENU(7), nullptr, nullptr);
  ASSERT_TRUE(list.SubclassWindow(lv));
  list.InsertColumn(0, u"Name", LVCFMT_LEFT, 150);
  ASSERT_TRUE(list.HasPlaceholder());
  const auto count = [&] { return int(list.SendMessage(LVM_GETITEMCOUNT)); };
  list.InsertItem(0, u"First");
  list.InsertItem(1, u"Second");
  EXPECT_EQ(count(), 2);
  ASSERT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(list.HasPlaceholder());
  list.InsertItem(0, u"Third");
  EXPECT_EQ(count(), 1);
  list.ShowWindow(SW_SHOW);
  Paint();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(list.GetItemText(0, 0), CString(u"Third"));
  // The placeholder deleted by its index alone is no longer counted off either.
  TestList other;
  HWND second = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | LVS_REPORT, 10, 10, 400, 300, host.m_hWnd,
                                HMENU(8), nullptr, nullptr);
  ASSERT_TRUE(other.SubclassWindow(second));
  other.InsertItem(1, u"Only");
  ASSERT_TRUE(other.DeleteItem(0));
  EXPECT_FALSE(other.HasPlaceholder());
  EXPECT_EQ(int(other.SendMessage(LVM_GETITEMCOUNT)), 1);
  other.DestroyWindow();
}

TEST_F(ListTest, SelectionColoursFollowTheFocus) {
  MakeList(4);
  list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  list.SetFocus();
  Paint();
  EXPECT_EQ(Pixel(200, Row(1).top + 2), kFocusedSel);
  ::SetFocus(host.m_hWnd);
  Paint();
  EXPECT_EQ(Pixel(200, Row(1).top + 2), kUnfocusedSel);
  list.EnableWindow(FALSE);
  Paint();
  EXPECT_EQ(Pixel(200, Row(1).top + 2), kOddRow);  // a disabled list shows no selection
  list.EnableWindow(TRUE);
  // Selection-frame mode: the focused item in the focused colours and framed, even unselected.
  list.EnableSelectFrame(TRUE);
  list.SetItemState(1, 0, LVIS_SELECTED);
  list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  Paint();
  EXPECT_EQ(Pixel(200, Row(1).top + 3), RGB(78, 78, 78));
  EXPECT_EQ(Pixel(200, Row(2).top + 3), RGB(0, 120, 216));
  Picture p(list.m_hWnd, PW_CLIENTONLY);
  EXPECT_TRUE(p.Has(CRect(0, Row(1).top, 400, Row(1).top + 1), RGB(208, 208, 208)));
}

TEST_F(ListTest, RowsUnderTheHeaderAreClipped) {
  MakeList(1);
  CRect half(0, 10, 400, 30), hidden(0, 0, 400, 22);
  EXPECT_TRUE(list.AdjustHeaderArea(half));
  EXPECT_EQ(half.top, 22);
  EXPECT_FALSE(list.AdjustHeaderArea(hidden));
}

TEST_F(ListTest, SettingsAndHelpers) {
  MakeList(3);
  list.SetMaxTextLength(100);
  EXPECT_EQ(list.GetMaxTextLength(), 512u);
  list.SetMaxTextLength(1000);
  EXPECT_EQ(list.GetMaxTextLength(), 1000u);
  EXPECT_EQ(list.SetTextColor(4, RGB(1, 2, 3)), 0u);
  EXPECT_EQ(list.SetBackgroundColor(5, RGB(1, 2, 3)), 0u);
  struct {
    std::u16string in, out;
  } texts[] = {{std::u16string(100, u'a'), std::u16string(100, u'a')},
               {std::u16string(101, u'b'), std::u16string(100, u'b') + u"..."}};
  for (const auto& t : texts) {
    CString s(t.in.c_str());
    list.LimitText(s);
    EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(s)), t.out);
  }
  list.SingleSelect(2);
  EXPECT_EQ(list.GetSelectedItem(), 2);
  list.Select(0, TRUE);
  EXPECT_TRUE(list.IsSelected(0));
  list.Select(0, FALSE);
  EXPECT_FALSE(list.IsSelected(0));
  // Auto sizing: an empty column with an empty title gets 10 pixels; only the column asked for.
  list.InsertColumn(2, u"", LVCFMT_LEFT, 77);
  list.SetColumnWidth(1, 300);
  list.AutoSizeColumns(2);
  EXPECT_EQ(list.GetColumnWidth(1), 300);
  EXPECT_GE(list.GetColumnWidth(2), 10);
  list.AutoSizeColumns();
  EXPECT_LT(list.GetColumnWidth(1), 300);
  // The wheel does nothing with Ctrl down.
  for (int i = 0; i < 40; ++i) list.InsertItem(list.GetItemCount(), u"more");
  INPUT ctrl{};
  ctrl.type = INPUT_KEYBOARD;
  ctrl.ki.wVk = VK_CONTROL;
  SendInput(1, &ctrl, sizeof ctrl);
  Pump();
  list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0);
  EXPECT_EQ(list.GetTopIndex(), 0);
  ctrl.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &ctrl, sizeof ctrl);
  Pump();
  list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0);
  EXPECT_GT(list.GetTopIndex(), 0);
}

TEST_F(ListTest, LongTextsAreShortenedInTheirBuffer) {
  // A text that fills the item buffer (511 characters of 512) in a column a little narrower than the
  // text: the ellipsis then replaces only the last characters, and the shortened text with its "..."
  // is longer than the text was. It stays inside the buffer (the sanitizer build checks).
  MakeList(0);
  const std::u16string text(600, u'W');  // a wide letter: "..." takes the room of one
  list.InsertItem(0, text.c_str());
  CClientDC dc(&list);
  dc.SelectObject(list.GetFont());
  const int width = dc.GetTextExtent(CString(text.substr(0, 511).c_str())).cx;
  for (int w = width - 6; w <= width + 8; ++w) {
    list.SetColumnWidth(0, w);
    Paint();
  }
  list.SetColumnWidth(0, 150);
  Paint();
  Picture p(list.m_hWnd, PW_CLIENTONLY);
  EXPECT_TRUE(HasOther(p, CRect(0, Row(0).top, 150, Row(0).bottom), kRow));
}

TEST_F(ListTest, OwnerDataRowsComeFromTheCallback) {
  MakeList(0, LVS_OWNERDATA);
  EXPECT_FALSE(list.HasPlaceholder());
  list.ownerText = std::u16string(600, u'x');
  list.SetItemCount(10000);
  EXPECT_EQ(list.GetItemCount(), 10000);
  Paint();
  list.SendMessage(WM_VSCROLL, SB_PAGEDOWN);
  list.UpdateWindow();
  list.SendMessage(WM_VSCROLL, SB_BOTTOM);
  list.UpdateWindow();
  EXPECT_EQ(list.GetTopIndex(), 10000 - list.GetCountPerPage());
  EXPECT_EQ(list.GetItemText(9999, 1).Left(3), CString(u"xxx"));
}

TEST_F(ListTest, CheckBoxesToggleByClickAndSpace) {
  MakeList(3);
  list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES);
  Paint();
  EXPECT_FALSE(list.GetCheck(1));
  const CRect r = Row(1);
  list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
  list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
  EXPECT_TRUE(list.GetCheck(1));
  list.SetItemState(2, LVIS_FOCUSED, LVIS_FOCUSED);
  list.SendMessage(WM_CHAR, VK_SPACE);
  EXPECT_TRUE(list.GetCheck(2));
  list.SendMessage(WM_CHAR, VK_SPACE);
  EXPECT_FALSE(list.GetCheck(2));
  // The skin's marks at the rows' left: the checked row's differs from the unchecked one's.
  Paint();
  Picture p(list.m_hWnd, PW_CLIENTONLY);
  const CRect r0 = Row(0);
  bool differs = false;
  for (int y = 0; y < r.Height(); ++y)
    for (int x = 0; x < 18; ++x) differs |= p.At(x, r.top + y) != p.At(x, r0.top + y);
  EXPECT_TRUE(differs);
}

}  // namespace
