// ListBox: the LB_ messages at their edge indexes, sorting, owner-drawn items with their heights,
// data and deletion, multiple selection, searching, a folder's files, keys, mouse and notifications.
#include <filesystem>
#include <fstream>

#include "controls_fixture.h"

namespace controls_test {
namespace {

LRESULT Lb(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, m, w, l); }
LPARAM S(const char16_t* s) { return LPARAM(s); }

std::u16string ItemText(HWND h, int i) {
  std::u16string s(size_t(std::max<LRESULT>(0, Lb(h, LB_GETTEXTLEN, WPARAM(i)))) + 1, u'\0');
  const LRESULT n = Lb(h, LB_GETTEXT, WPARAM(i), LPARAM(s.data()));
  s.resize(size_t(std::max<LRESULT>(0, n)));
  return s;
}

TEST_F(ControlsTest, ListBoxMessagesAtTheirEdgeIndexes) {
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 50, {10, 10, 150, 80});
  EXPECT_EQ(Lb(lb, LB_GETCURSEL), LB_ERR);
  EXPECT_EQ(Lb(lb, LB_ADDSTRING, 0, S(u"beta")), 0);
  EXPECT_EQ(Lb(lb, LB_ADDSTRING, 0, S(u"alpha")), 1);  // unsorted: at the end
  EXPECT_EQ(Lb(lb, LB_INSERTSTRING, 0, S(u"gamma")), 0);
  EXPECT_EQ(Lb(lb, LB_INSERTSTRING, WPARAM(-1), S(u"delta")), 3);
  const struct {
    UINT message;
    WPARAM w;
    LPARAM l;
    LRESULT result;
  } cases[] = {
      {LB_INSERTSTRING, 5, S(u"x"), LB_ERR},  // past the end
      {LB_DELETESTRING, 4, 0, LB_ERR},
      {LB_DELETESTRING, WPARAM(-1), 0, LB_ERR},
      {LB_GETTEXTLEN, 4, 0, LB_ERR},
      {LB_GETTEXTLEN, 3, 0, 5},
      {LB_GETITEMDATA, 4, 0, LB_ERR},
      {LB_SETITEMDATA, 4, 7, LB_ERR},
      {LB_SETITEMDATA, 1, 77, TRUE},
      {LB_GETITEMDATA, 1, 0, 77},
      {LB_SETCURSEL, 4, 0, LB_ERR},
      {LB_SETCURSEL, 2, 0, 2},
      {LB_GETCURSEL, 0, 0, 2},
      {LB_GETSEL, 2, 0, TRUE},
      {LB_GETSEL, 9, 0, LB_ERR},
      {LB_SETSEL, TRUE, 1, LB_ERR},  // single selection only answers LB_SETCURSEL
      {LB_GETSELCOUNT, 0, 0, LB_ERR},
      {LB_SETCARETINDEX, 9, 0, LB_ERR},
      {LB_SETTOPINDEX, 9, 0, LB_ERR},
      {LB_FINDSTRING, WPARAM(-1), S(u"AL"), 2},       // a prefix, without case
      {LB_FINDSTRING, 2, S(u"g"), 0},                 // searching on from after the start, wrapping
      {LB_FINDSTRINGEXACT, WPARAM(-1), S(u"DELTA"), 3},
      {LB_FINDSTRINGEXACT, WPARAM(-1), S(u"del"), LB_ERR},
      {LB_SELECTSTRING, WPARAM(-1), S(u"b"), 1},
      {LB_GETCURSEL, 0, 0, 1},
      {LB_SETCURSEL, WPARAM(-1), 0, LB_ERR},  // clears the selection
      {LB_GETCURSEL, 0, 0, LB_ERR},
      {LB_GETLOCALE, 0, 0, 0x0409},
      {LB_SETLOCALE, 0x0407, 0, 0x0409},
      {LB_GETLOCALE, 0, 0, 0x0407},
      {LB_DELETESTRING, 0, 0, 3},  // the count left
  };
  for (const auto& c : cases)
    EXPECT_EQ(Lb(lb, c.message, c.w, c.l), c.result) << std::hex << c.message << " " << std::dec << c.w;
  EXPECT_EQ(ItemText(lb, 0), u"beta");
  EXPECT_EQ(Lb(lb, LB_GETTEXT, 3, 0), LB_ERR);
  // Item rectangles follow the top index; points map to items, outside ones flagged.
  const int h = int(Lb(lb, LB_GETITEMHEIGHT));
  EXPECT_GT(h, 8);
  RECT r{};
  EXPECT_EQ(Lb(lb, LB_GETITEMRECT, 1, LPARAM(&r)), LB_OKAY);
  EXPECT_EQ(r.top, h);
  EXPECT_EQ(r.bottom, 2 * h);
  EXPECT_EQ(Lb(lb, LB_GETITEMRECT, 3, LPARAM(&r)), LB_ERR);
  EXPECT_EQ(Lb(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, h + 2)), MAKELRESULT(1, 0));
  EXPECT_EQ(Lb(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 60)), MAKELRESULT(2, 1));  // below the last item
  // LB_INITSTORAGE answers the room made; LB_RESETCONTENT empties.
  EXPECT_GE(Lb(lb, LB_INITSTORAGE, 100, 1000), 103);
  EXPECT_EQ(Lb(lb, LB_RESETCONTENT), LB_OKAY);
  EXPECT_EQ(Lb(lb, LB_GETCOUNT), 0);
  EXPECT_TRUE(parentLog.Take().empty());  // nothing the user did
  // Scrolling: the top index and the scroll bar move together.
  for (int i = 0; i < 30; ++i) Lb(lb, LB_ADDSTRING, 0, S(u"item"));
  EXPECT_EQ(Lb(lb, LB_SETTOPINDEX, 10), LB_OKAY);
  EXPECT_EQ(Lb(lb, LB_GETTOPINDEX), 10);
  EXPECT_EQ(GetScrollPos(lb, SB_VERT), 10);
  EXPECT_EQ(Lb(lb, LB_GETITEMRECT, 9, LPARAM(&r)), LB_OKAY);
  EXPECT_EQ(r.top, -h);
  SendMessageW(lb, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Lb(lb, LB_GETTOPINDEX), 11);
  Lb(lb, LB_SETCURSEL, 2);  // brings the item into view
  EXPECT_EQ(Lb(lb, LB_GETTOPINDEX), 2);
}

TEST_F(ControlsTest, SortedListBoxesPlaceStringsWithoutCase) {
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_SORT, 51);
  for (const char16_t* s : {u"Medium", u"alpha", u"Zulu", u"beta", u"ALPHA"}) Lb(lb, LB_ADDSTRING, 0, S(s));
  std::vector<std::u16string> order;
  for (int i = 0; i < 5; ++i) order.push_back(ItemText(lb, i));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"alpha", u"ALPHA", u"beta", u"Medium", u"Zulu"}));
  // LB_INSERTSTRING does not sort.
  EXPECT_EQ(Lb(lb, LB_INSERTSTRING, 0, S(u"zzz")), 0);
}

TEST_F(ControlsTest, ListBoxWithRedrawOffKeepsItsScrollBarUntilRedrawIsOn) {
  HWND lb = Make(WC_LISTBOXW, nullptr, WS_VSCROLL, 52);
  SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 50; ++i) Lb(lb, LB_ADDSTRING, 0, S(u"item"));
  SCROLLINFO si{sizeof si, SIF_RANGE};
  GetScrollInfo(lb, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 0);
  EXPECT_EQ(Lb(lb, LB_GETCOUNT, 0, 0), 50);
  SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
  GetScrollInfo(lb, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 49);
}

TEST_F(ControlsTest, OwnerDrawnListBoxesMeasureDrawCompareAndDeleteThroughTheParent) {
  parentLog.measure = [](UINT item, ULONG_PTR data) { return UINT(10 + data); };
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_OWNERDRAWVARIABLE | LBS_SORT, 52, {10, 10, 150, 200});
  for (ULONG_PTR d : {30, 10, 20}) Lb(lb, LB_ADDSTRING, 0, LPARAM(d));
  // Sorted through WM_COMPAREITEM; each item as high as the parent measured it.
  EXPECT_EQ(Lb(lb, LB_GETITEMDATA, 0), 10);
  EXPECT_EQ(Lb(lb, LB_GETITEMDATA, 2), 30);
  EXPECT_EQ(Lb(lb, LB_GETITEMHEIGHT, 0), 20);
  EXPECT_EQ(Lb(lb, LB_GETITEMHEIGHT, 2), 40);
  RECT r{};
  Lb(lb, LB_GETITEMRECT, 2, LPARAM(&r));
  EXPECT_EQ(r.top, 20 + 30);
  // Without LBS_HASSTRINGS the data stands for the text.
  ULONG_PTR data = 0;
  EXPECT_EQ(Lb(lb, LB_GETTEXT, 1, LPARAM(&data)), LRESULT(sizeof data));
  EXPECT_EQ(data, 20u);
  EXPECT_EQ(Lb(lb, LB_FINDSTRING, WPARAM(-1), 30), 2);
  Lb(lb, LB_SETCURSEL, 1);
  SetFocus(lb);
  parentLog.drawn.clear();
  UpdateWindow(lb);
  ASSERT_EQ(parentLog.drawn.size(), 3u);
  EXPECT_EQ(parentLog.drawn[1].CtlType, ODT_LISTBOX);
  EXPECT_EQ(parentLog.drawn[1].itemID, 1u);
  EXPECT_EQ(parentLog.drawn[1].itemData, 20u);
  EXPECT_EQ(parentLog.drawn[1].itemState, ODS_SELECTED | ODS_FOCUS);
  EXPECT_EQ(parentLog.drawn[0].itemState, 0u);
  EXPECT_EQ(parentLog.drawn[1].rcItem.top, 20);
  // Each deleted item goes back to the owner, on LB_DELETESTRING and when the list goes.
  Lb(lb, LB_DELETESTRING, 0);
  ASSERT_EQ(parentLog.deleted.size(), 1u);
  EXPECT_EQ(parentLog.deleted[0].itemData, 10u);
  EXPECT_EQ(parentLog.deleted[0].itemID, 0u);
  DestroyWindow(lb);
  EXPECT_EQ(parentLog.deleted.size(), 3u);
  // A list of strings tells the owner only of items with data.
  HWND plain = Make(WC_LISTBOXW, nullptr, 0, 53);
  Lb(plain, LB_ADDSTRING, 0, S(u"a"));
  Lb(plain, LB_ADDSTRING, 0, S(u"b"));
  Lb(plain, LB_SETITEMDATA, 1, 5);
  Lb(plain, LB_RESETCONTENT);
  ASSERT_EQ(parentLog.deleted.size(), 4u);
  EXPECT_EQ(parentLog.deleted[3].itemData, 5u);
}

TEST_F(ControlsTest, MultipleSelectionListBoxes) {
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_MULTIPLESEL | LBS_NOTIFY, 54, {10, 10, 150, 200});
  for (int i = 0; i < 8; ++i) Lb(lb, LB_ADDSTRING, 0, S(u"row"));
  EXPECT_EQ(Lb(lb, LB_SETCURSEL, 1), LB_ERR);
  EXPECT_EQ(Lb(lb, LB_SELITEMRANGEEX, 2, 5), LB_OKAY);
  EXPECT_EQ(Lb(lb, LB_SELITEMRANGEEX, 4, 3), LB_OKAY);  // last before first: deselects
  EXPECT_EQ(Lb(lb, LB_SETSEL, TRUE, 7), LB_OKAY);
  EXPECT_EQ(Lb(lb, LB_GETSELCOUNT), 3);
  int items[8] = {};
  EXPECT_EQ(Lb(lb, LB_GETSELITEMS, 8, LPARAM(items)), 3);
  EXPECT_EQ(std::vector<int>(items, items + 3), (std::vector<int>{2, 5, 7}));
  EXPECT_EQ(Lb(lb, LB_GETSELITEMS, 2, LPARAM(items)), 2);  // no more than asked
  EXPECT_EQ(Lb(lb, LB_GETCARETINDEX), 7);
  EXPECT_EQ(Lb(lb, LB_GETANCHORINDEX), 7);
  EXPECT_EQ(Lb(lb, LB_SETANCHORINDEX, 3), LB_OKAY);
  EXPECT_EQ(Lb(lb, LB_GETANCHORINDEX), 3);
  EXPECT_EQ(Lb(lb, LB_SETSEL, FALSE, WPARAM(-1)), LB_OKAY);  // -1: every item
  EXPECT_EQ(Lb(lb, LB_GETSELCOUNT), 0);
  // Clicks toggle; keys move the caret; space toggles the caret's item.
  const int h = int(Lb(lb, LB_GETITEMHEIGHT));
  Click(lb, 5, h + 2);
  Click(lb, 5, 3 * h + 2);
  Click(lb, 5, h + 2);
  SetFocus(lb);
  parentLog.Take();
  Key(VK_DOWN);
  EXPECT_EQ(Lb(lb, LB_GETCARETINDEX), 2);
  Key(VK_SPACE);  // the space character toggles the caret's item
  EXPECT_EQ(Lb(lb, LB_GETSELCOUNT), 2);
  EXPECT_EQ(Lb(lb, LB_GETSEL, 2), TRUE);
  EXPECT_EQ(Lb(lb, LB_GETSEL, 3), TRUE);
}

TEST_F(ControlsTest, ListBoxKeysMouseAndNotifications) {
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_NOTIFY, 55, {10, 10, 150, 200});
  for (const char16_t* s : {u"Unit 1", u"Unit 2", u"Unit 3", u"Unit 4"}) Lb(lb, LB_ADDSTRING, 0, S(s));
  SetFocus(lb);
  const int h = int(Lb(lb, LB_GETITEMHEIGHT));
  Click(lb, 5, 2 * h + 1);
  Click(lb, 5, 2 * h + 1);                 // the same item again: no change
  Click(lb, 5, 150);                       // below the items: nothing
  Click(lb, 5, 2 * h + 1, true);           // a double click
  Key(VK_DOWN);
  Key(VK_END);
  Key(VK_END);                             // already there
  Key(VK_HOME);
  Key(VK_UP);                              // already at the top
  EXPECT_EQ(Lb(lb, LB_GETCURSEL), 0);
  SetFocus(parent_);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{
                                  Command(55, LBN_SETFOCUS), Command(55, LBN_SELCHANGE), Command(55, LBN_DBLCLK),
                                  Command(55, LBN_SELCHANGE), Command(55, LBN_SELCHANGE), Command(55, LBN_KILLFOCUS)}));
  // Without LBS_NOTIFY the parent hears only of the focus.
  HWND quiet = Make(WC_LISTBOXW, nullptr, 0, 56, {200, 10, 300, 100});
  Lb(quiet, LB_ADDSTRING, 0, S(u"a"));
  Lb(quiet, LB_ADDSTRING, 0, S(u"b"));
  SetFocus(quiet);
  Click(quiet, 5, h + 1, true);
  Key(VK_UP);
  EXPECT_EQ(Lb(quiet, LB_GETCURSEL), 0);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(56, LBN_SETFOCUS)}));
}

TEST_F(ControlsTest, ListBoxListsAFolderWithLbDir) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("jov-test-lbdir-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "b.txt") << "x";
  std::ofstream(dir / "a.log") << "x";
  HWND lb = Make(WC_LISTBOXW, nullptr, LBS_SORT, 57);
  const std::string pattern = "C:" + (dir / "*").string();
  std::u16string wide(pattern.begin(), pattern.end());
  for (char16_t& c : wide)
    if (c == u'/') c = u'\\';
  EXPECT_EQ(Lb(lb, LB_DIR, DDL_READWRITE, LPARAM(wide.c_str())), 1);
  EXPECT_EQ(ItemText(lb, 0), u"a.log");
  EXPECT_EQ(ItemText(lb, 1), u"b.txt");
  Lb(lb, LB_RESETCONTENT);
  EXPECT_EQ(Lb(lb, LB_DIR, DDL_DIRECTORY | DDL_EXCLUSIVE, LPARAM(wide.c_str())), 0);
  EXPECT_EQ(ItemText(lb, 0), u"[sub]");
  EXPECT_EQ(Lb(lb, LB_DIR, DDL_READWRITE, LPARAM(u"C:\\no\\such\\folder\\*")), LB_ERR);
  fs::remove_all(dir);
}

TEST_F(ControlsTest, ListBoxDrawsSelectionInTheHighlightColours) {
  HWND lb = Make(WC_LISTBOXW, nullptr, WS_BORDER, 58, {10, 10, 150, 100});
  Lb(lb, LB_ADDSTRING, 0, S(u"first"));
  Lb(lb, LB_ADDSTRING, 0, S(u"second"));
  Lb(lb, LB_SETCURSEL, 1);
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(lb);
  const int h = int(Lb(lb, LB_GETITEMHEIGHT));
  EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_BTNSHADOW));  // the sunken edge
  EXPECT_EQ(p.At(100, 2 + h / 2), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(p.At(100, 2 + h + h / 2), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_TRUE(p.HasInk({4, 2, 60, 2 + h}));
}

}  // namespace
}  // namespace controls_test
