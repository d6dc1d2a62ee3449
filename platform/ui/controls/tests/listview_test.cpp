// SysListView32 and SysHeader32: columns and items at their edge indexes, rectangles and hit
// tests, the order of the notifications of a click, check boxes by click and space, owner data
// scrolled end to end, custom drawing's stages, the header's clicks and dragged dividers.
#include "controls_fixture.h"

namespace controls_test {
namespace {

LRESULT Lv(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, m, w, l); }

class ListViewTest : public ControlsTest {
 protected:
  // A report list of `rows` items with two columns.
  HWND MakeList(DWORD style, DWORD exStyle, int rows, RECT r = {10, 10, 310, 210}) {
    HWND lv = Make(WC_LISTVIEWW, nullptr, LVS_REPORT | style, 100, r);
    Lv(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, exStyle);
    LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 100, const_cast<LPWSTR>(u"Name")};
    Lv(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&col));
    col.pszText = const_cast<LPWSTR>(u"Size");
    col.cx = 80;
    Lv(lv, LVM_INSERTCOLUMNW, 1, LPARAM(&col));
    for (int i = 0; i < rows && !(style & LVS_OWNERDATA); ++i) {
      std::u16string name = u"file" + std::u16string(1, char16_t(u'0' + i % 10));
      LVITEMW item{LVIF_TEXT | LVIF_PARAM, i, 0, 0, 0, name.data()};
      item.lParam = 1000 + i;
      Lv(lv, LVM_INSERTITEMW, 0, LPARAM(&item));
      LVITEMW sub{LVIF_TEXT, i, 1, 0, 0, const_cast<LPWSTR>(u"12 KB")};
      Lv(lv, LVM_SETITEMTEXTW, WPARAM(i), LPARAM(&sub));
    }
    parentLog.Take();
    return lv;
  }
  static std::u16string Text(HWND lv, int item, int sub) {
    WCHAR buffer[64] = {};
    LVITEMW it{LVIF_TEXT, item, sub, 0, 0, buffer, 64};
    return Lv(lv, LVM_GETITEMW, 0, LPARAM(&it)) ? std::u16string(buffer) : u"<none>";
  }
  static int RowHeight(HWND lv) {
    RECT a{LVIR_BOUNDS}, b{LVIR_BOUNDS};
    Lv(lv, LVM_GETITEMRECT, 0, LPARAM(&a));
    Lv(lv, LVM_GETITEMRECT, 1, LPARAM(&b));
    return b.top - a.top;
  }
};

TEST_F(ListViewTest, ItemsAndColumnsAtTheirEdgeIndexes) {
  HWND lv = MakeList(0, 0, 3);
  EXPECT_EQ(Lv(lv, LVM_GETVIEW), LV_VIEW_DETAILS);
  EXPECT_EQ(Lv(HWND(Lv(lv, LVM_GETHEADER)), HDM_GETITEMCOUNT), 2);
  EXPECT_EQ(Lv(lv, LVM_GETITEMCOUNT), 3);
  EXPECT_EQ(Text(lv, 2, 0), u"file2");
  EXPECT_EQ(Text(lv, 0, 1), u"12 KB");
  EXPECT_EQ(Text(lv, 3, 0), u"<none>");
  LVITEMW item{LVIF_TEXT, 99, 0, 0, 0, const_cast<LPWSTR>(u"last")};
  EXPECT_EQ(Lv(lv, LVM_INSERTITEMW, 0, LPARAM(&item)), 3);  // past the end: appended
  item.iItem = 0;
  item.iSubItem = 1;
  EXPECT_EQ(Lv(lv, LVM_INSERTITEMW, 0, LPARAM(&item)), -1);  // items are inserted by their label
  item.iSubItem = 5;
  EXPECT_EQ(Lv(lv, LVM_SETITEMW, 0, LPARAM(&item)), FALSE);  // no such column
  EXPECT_EQ(Lv(lv, LVM_DELETEITEM, 4), FALSE);
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 7, LVIS_SELECTED), 0);
  LVITEMW param{LVIF_PARAM, 1};
  ASSERT_TRUE(Lv(lv, LVM_GETITEMW, 0, LPARAM(&param)));
  EXPECT_EQ(param.lParam, 1001);
  // States: -1 reaches every item; LVM_GETNEXTITEM searches after its start.
  LVITEMW state{0, 0, 0, LVIS_SELECTED, LVIS_SELECTED};
  Lv(lv, LVM_SETITEMSTATE, WPARAM(-1), LPARAM(&state));
  EXPECT_EQ(Lv(lv, LVM_GETSELECTEDCOUNT), 4);
  state.state = 0;
  Lv(lv, LVM_SETITEMSTATE, 0, LPARAM(&state));
  Lv(lv, LVM_SETITEMSTATE, 2, LPARAM(&state));
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, 1, LVNI_SELECTED), 3);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, 3, LVNI_SELECTED), -1);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, 0, LVNI_BELOW), 1);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, 0, LVNI_ABOVE), -1);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), -1);
  // Deleting an item moves the selection of the later ones up.
  EXPECT_EQ(Lv(lv, LVM_DELETEITEM, 0), TRUE);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);
  EXPECT_EQ(parentLog.Take().back(), Notified(100, LVN_DELETEITEM));
  // Columns: their widths, automatic sizes and texts.
  LVCOLUMNW col{LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM};
  WCHAR text[16] = {};
  col.pszText = text;
  col.cchTextMax = 16;
  ASSERT_TRUE(Lv(lv, LVM_GETCOLUMNW, 1, LPARAM(&col)));
  EXPECT_EQ(col.cx, 80);
  EXPECT_EQ(std::u16string(text), u"Size");
  EXPECT_EQ(col.iSubItem, 1);
  EXPECT_FALSE(Lv(lv, LVM_GETCOLUMNW, 2, LPARAM(&col)));
  Lv(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  const int fitted = int(Lv(lv, LVM_GETCOLUMNWIDTH, 1));
  EXPECT_GT(fitted, 20);
  EXPECT_LT(fitted, 80);
  Lv(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);  // the last column fills the list
  EXPECT_GE(Lv(lv, LVM_GETCOLUMNWIDTH, 1), 300 - 4 - 100);
  Lv(lv, LVM_DELETEALLITEMS);
  EXPECT_EQ(Lv(lv, LVM_GETITEMCOUNT), 0);
  const auto events = parentLog.Take();
  EXPECT_EQ(events.front(), Notified(100, LVN_DELETEALLITEMS));
  EXPECT_EQ(events.size(), 4u);  // and each item's, as the parent did not take them at once
}

TEST_F(ListViewTest, RectanglesAndHitTests) {
  HWND lv = MakeList(0, LVS_EX_CHECKBOXES, 5);
  const int h = RowHeight(lv);
  RECT bounds{LVIR_BOUNDS}, label{LVIR_LABEL}, icon{LVIR_ICON}, sub{LVIR_BOUNDS};
  sub.top = 1;
  ASSERT_TRUE(Lv(lv, LVM_GETITEMRECT, 2, LPARAM(&bounds)));
  ASSERT_TRUE(Lv(lv, LVM_GETITEMRECT, 2, LPARAM(&label)));
  ASSERT_TRUE(Lv(lv, LVM_GETITEMRECT, 2, LPARAM(&icon)));
  ASSERT_TRUE(Lv(lv, LVM_GETSUBITEMRECT, 2, LPARAM(&sub)));
  EXPECT_EQ(bounds.right - bounds.left, 180);  // both columns
  EXPECT_EQ(label.right, 100);
  EXPECT_GT(icon.left, 0);                     // right of the check box
  EXPECT_EQ(sub.left, 100);
  EXPECT_EQ(sub.right, 180);
  EXPECT_EQ(sub.top, bounds.top);
  RECT bad{LVIR_BOUNDS};
  EXPECT_FALSE(Lv(lv, LVM_GETITEMRECT, 5, LPARAM(&bad)));
  bad.top = 2;
  EXPECT_FALSE(Lv(lv, LVM_GETSUBITEMRECT, 0, LPARAM(&bad)));
  const struct {
    POINT pt;
    int item;
    UINT flags;
  } hits[] = {
      {{50, bounds.top + 2}, 2, LVHT_ONITEMLABEL},
      {{3, bounds.top + 2}, 2, LVHT_ONITEMSTATEICON},
      {{150, bounds.top + 2}, -1, LVHT_NOWHERE},  // a subitem without full-row select
      {{250, bounds.top + 2}, -1, LVHT_NOWHERE},
      {{50, bounds.top + 10 * h}, -1, LVHT_NOWHERE},
  };
  for (const auto& c : hits) {
    LVHITTESTINFO info{c.pt};
    EXPECT_EQ(Lv(lv, LVM_HITTEST, 0, LPARAM(&info)), c.item) << c.pt.x << "," << c.pt.y;
    EXPECT_EQ(info.flags, c.flags) << c.pt.x << "," << c.pt.y;
  }
  Lv(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVHITTESTINFO info{{150, bounds.top + 2}};
  EXPECT_EQ(Lv(lv, LVM_HITTEST, 0, LPARAM(&info)), 2);
  EXPECT_EQ(info.iSubItem, 1);
}

TEST_F(ListViewTest, AClickChangesTheSelectionThenTellsOfTheClick) {
  HWND lv = MakeList(LVS_SHOWSELALWAYS, LVS_EX_FULLROWSELECT, 4);
  const int h = RowHeight(lv);
  RECT row{LVIR_BOUNDS};
  Lv(lv, LVM_GETITEMRECT, 1, LPARAM(&row));
  Click(lv, 20, row.top + h / 2);
  auto events = parentLog.Take();
  // Focus arrives first; then the item's change, asked and told; the click last.
  EXPECT_EQ(events, (std::vector<std::string>{Notified(100, NM_SETFOCUS), Notified(100, LVN_ITEMCHANGING),
                                              Notified(100, LVN_ITEMCHANGED), Notified(100, NM_CLICK)}));
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  // Another item: the first loses its selection and focus before the second gains them.
  std::vector<std::pair<int, UINT>> changes;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code == LVN_ITEMCHANGED) {
      auto* lvn = reinterpret_cast<NMLISTVIEW*>(nm);
      changes.push_back({lvn->iItem, lvn->uNewState & (LVIS_SELECTED | LVIS_FOCUSED)});
    }
    return 0;
  };
  Click(lv, 20, row.top + h + h / 2);
  EXPECT_EQ(changes, (std::vector<std::pair<int, UINT>>{{1, LVIS_FOCUSED}, {1, 0}, {2, LVIS_SELECTED | LVIS_FOCUSED}}));
  // Keys move the selection; the parent may refuse a change.
  changes.clear();
  Key(VK_DOWN);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 3);
  parentLog.answer = [](NMHDR* nm) -> LRESULT { return nm->code == LVN_ITEMCHANGING; };
  Key(VK_HOME);
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 3);
  parentLog.answer = nullptr;
  // A double click; a click beside the items clears the selection.
  parentLog.Take();
  Click(lv, 20, row.top + h / 2, true);
  EXPECT_EQ(parentLog.Take().back(), Notified(100, NM_DBLCLK));
  Click(lv, 20, row.top + 10 * h);
  EXPECT_EQ(Lv(lv, LVM_GETSELECTEDCOUNT), 0);
}

TEST_F(ListViewTest, CheckBoxesByClickAndSpace) {
  HWND lv = MakeList(0, LVS_EX_CHECKBOXES, 3);
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(1)));
  RECT row{LVIR_BOUNDS};
  Lv(lv, LVM_GETITEMRECT, 0, LPARAM(&row));
  Click(lv, 5, row.top + 3);
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(Lv(lv, LVM_GETSELECTEDCOUNT), 0);  // the check box is not the item's label
  Click(lv, 40, row.top + 3);                   // select the item, then space
  Key(VK_SPACE);
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(1)));
  ShowWindow(parent_, SW_SHOW);
  Click(lv, 5, row.top + 3);
  UpdateWindow(parent_);
  Picture p(lv);
  const int y = 2 + row.top + (row.bottom - row.top - 13) / 2;
  EXPECT_TRUE(p.HasInk({2 + 4, y + 3, 2 + 12, y + 10}));  // the mark in the box
  EXPECT_EQ(p.At(2 + 4, y + 1), GetSysColor(COLOR_WINDOW));
}

// An owner-data list whose parent keeps the check marks (LVM_SETCALLBACKMASK): the state is asked of
// the parent, and a click on the box only tells the parent, which changes its own mark.
TEST_F(ListViewTest, OwnerDataCheckMarksFromTheParent) {
  HWND lv = MakeList(LVS_OWNERDATA, LVS_EX_CHECKBOXES, 0);
  bool marks[3] = {true, false, true};
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code != LVN_GETDISPINFOW) return 0;
    auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
    if (di->item.mask & LVIF_STATE) di->item.state = INDEXTOSTATEIMAGEMASK(marks[di->item.iItem] ? 2 : 1);
    return 0;
  };
  Lv(lv, LVM_SETITEMCOUNT, 3);
  EXPECT_TRUE(Lv(lv, LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK));
  EXPECT_EQ(Lv(lv, LVM_GETCALLBACKMASK), LRESULT(LVIS_STATEIMAGEMASK));
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(1)));
  RECT row{LVIR_BOUNDS};
  Lv(lv, LVM_GETITEMRECT, 1, LPARAM(&row));
  parentLog.Take();
  Click(lv, 5, row.top + 3);
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(1))) << "the parent's";
  EXPECT_EQ(parentLog.Take().back(), Notified(100, NM_CLICK));
  marks[1] = true;
  EXPECT_EQ(Lv(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));
  parentLog.answer = nullptr;
}

TEST_F(ListViewTest, OwnerDataScrolledEndToEnd) {
  HWND lv = MakeList(LVS_OWNERDATA, LVS_EX_FULLROWSELECT, 0);
  int asked = 0;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code != LVN_GETDISPINFOW) return 0;
    ++asked;
    auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
    // The image is asked apart from the text.
    if (di->item.mask == LVIF_IMAGE) {
      di->item.iImage = di->item.iItem % 3;
      return 0;
    }
    const std::u16string s = u"row " + std::u16string(1, char16_t(u'0' + di->item.iItem % 10));
    std::copy(s.begin(), s.end(), di->item.pszText);
    di->item.pszText[s.size()] = 0;
    return 0;
  };
  constexpr int kRows = 1000;
  Lv(lv, LVM_SETITEMCOUNT, kRows);
  EXPECT_EQ(Lv(lv, LVM_GETITEMCOUNT), kRows);
  EXPECT_EQ(Text(lv, kRows - 3, 0), u"row 7");
  LVITEMW image{LVIF_IMAGE, 5, 0};
  image.iImage = -7;
  ASSERT_TRUE(Lv(lv, LVM_GETITEMW, 0, LPARAM(&image)));
  EXPECT_EQ(image.iImage, 2);
  const int page = int(Lv(lv, LVM_GETCOUNTPERPAGE));
  ASSERT_GT(page, 3);
  SCROLLINFO si{sizeof si, SIF_ALL};
  ASSERT_TRUE(GetScrollInfo(lv, SB_VERT, &si));
  EXPECT_EQ(si.nMax, kRows - 1);
  EXPECT_EQ(si.nPage, UINT(page));
  ShowWindow(parent_, SW_SHOW);
  int pages = 0;
  while (Lv(lv, LVM_GETTOPINDEX) < kRows - page && pages < kRows) {
    SendMessageW(lv, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(lv);
    ++pages;
  }
  EXPECT_EQ(pages, (kRows - 1) / page);
  EXPECT_EQ(GetScrollPos(lv, SB_VERT), kRows - page);
  // Only the rows shown were asked for, a label and a size each.
  EXPECT_GT(asked, pages * page);
  EXPECT_LT(asked, (pages + 2) * (page + 1) * 2);
  // Selection and check states of owner data are the list's own; ENSUREVISIBLE scrolls back.
  EXPECT_TRUE(Lv(lv, LVM_ENSUREVISIBLE, 5));
  EXPECT_EQ(Lv(lv, LVM_GETTOPINDEX), 5);
  LVITEMW state{0, 0, 0, LVIS_SELECTED, LVIS_SELECTED};
  Lv(lv, LVM_SETITEMSTATE, 700, LPARAM(&state));
  EXPECT_EQ(Lv(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 700);
  Lv(lv, LVM_SETITEMCOUNT, 100);  // the count shrinks under the selection
  EXPECT_EQ(Lv(lv, LVM_GETSELECTEDCOUNT), 0);
  parentLog.answer = nullptr;
}

TEST_F(ListViewTest, CustomDrawStages) {
  HWND lv = MakeList(0, 0, 3);
  std::vector<std::string> stages;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      stages.push_back("prepaint");
      return CDRF_NOTIFYITEMDRAW;
    }
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      stages.push_back("item " + std::to_string(cd->nmcd.dwItemSpec));
      if (cd->nmcd.dwItemSpec == 1) {
        FillRect(cd->nmcd.hdc, &cd->nmcd.rc, GetSysColorBrush(COLOR_BTNSHADOW));
        return CDRF_SKIPDEFAULT;
      }
      cd->clrTextBk = RGB(255, 255, 0);
    }
    return CDRF_DODEFAULT;
  };
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  EXPECT_EQ(stages, (std::vector<std::string>{"prepaint", "item 0", "item 1", "item 2"}));
  Picture p(lv);
  RECT r0{LVIR_LABEL}, r1{LVIR_LABEL};
  Lv(lv, LVM_GETITEMRECT, 0, LPARAM(&r0));
  Lv(lv, LVM_GETITEMRECT, 1, LPARAM(&r1));
  EXPECT_EQ(p.At(2 + 90, 2 + r0.top + 2), RGB(255, 255, 0));                   // the parent's colour
  EXPECT_EQ(p.At(2 + 90, 2 + r1.top + 2), GetSysColor(COLOR_BTNSHADOW));      // drawn by the parent
  // Without CDRF_NOTIFYITEMDRAW there are no item stages.
  stages.clear();
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code == NM_CUSTOMDRAW) stages.push_back("stage");
    return CDRF_DODEFAULT;
  };
  RedrawWindow(lv, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(stages.size(), 1u);
  parentLog.answer = nullptr;
}

TEST_F(ListViewTest, HeaderClicksDraggedDividersAndLayout) {
  HWND lv = MakeList(0, 0, 2);
  HWND header = HWND(Lv(lv, LVM_GETHEADER));
  EXPECT_EQ(Lv(header, HDM_ORDERTOINDEX, 1), 1);
  RECT r{};
  ASSERT_TRUE(Lv(header, HDM_GETITEMRECT, 1, LPARAM(&r)));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 180);
  EXPECT_FALSE(Lv(header, HDM_GETITEMRECT, 2, LPARAM(&r)));
  const struct {
    POINT pt;
    int item;
    UINT flags;
  } hits[] = {{{50, 5}, 0, HHT_ONHEADER}, {{101, 5}, 0, HHT_ONDIVIDER}, {{140, 5}, 1, HHT_ONHEADER},
              {{250, 5}, -1, HHT_TORIGHT}, {{50, 500}, -1, HHT_NOWHERE}};
  for (const auto& c : hits) {
    HDHITTESTINFO info{c.pt};
    EXPECT_EQ(Lv(header, HDM_HITTEST, 0, LPARAM(&info)), c.item) << c.pt.x;
    EXPECT_EQ(info.flags, c.flags) << c.pt.x;
  }
  RECT area{0, 0, 200, 100};
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  ASSERT_TRUE(Lv(header, HDM_LAYOUT, 0, LPARAM(&layout)));
  EXPECT_GT(pos.cy, 10);
  EXPECT_EQ(area.top, pos.cy);
  EXPECT_EQ(pos.cx, 200);
  // A click on a column's heading becomes the list's LVN_COLUMNCLICK.
  Click(header, 140, 5);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Notified(100, LVN_COLUMNCLICK)}));
  // Dragging the first divider resizes the first column; the second follows it.
  SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 5));
  SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, At(130, 5));
  SendMessageW(header, WM_LBUTTONUP, 0, At(130, 5));
  EXPECT_EQ(Lv(lv, LVM_GETCOLUMNWIDTH, 0), 130);
  RECT sub{LVIR_BOUNDS};
  sub.top = 1;
  Lv(lv, LVM_GETSUBITEMRECT, 0, LPARAM(&sub));
  EXPECT_EQ(sub.left, 130);
  EXPECT_TRUE(parentLog.Take().empty());
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(header);
  EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));  // raised buttons
  EXPECT_TRUE(p.HasInk({4, 2, 60, pos.cy - 2}));
}

}  // namespace
}  // namespace controls_test
