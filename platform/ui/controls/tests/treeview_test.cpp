// SysTreeView32: items under items and the TVM_GETNEXTITEM relations, expanding with
// TVN_ITEMEXPANDING before, selection with TVN_SELCHANGING then TVN_SELCHANGED, rectangles and hit
// tests, keys, deletion notices, custom drawing and the look of its lines and buttons.
#include "controls_fixture.h"

namespace controls_test {
namespace {

LRESULT Tv(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, m, w, l); }

HTREEITEM Add(HWND tv, HTREEITEM parent, const char16_t* text, HTREEITEM after = TVI_LAST) {
  TVINSERTSTRUCTW in{parent, after, {TVIF_TEXT | TVIF_PARAM}};
  in.item.pszText = const_cast<LPWSTR>(text);
  in.item.lParam = LPARAM(text[0]);
  return HTREEITEM(Tv(tv, TVM_INSERTITEMW, 0, LPARAM(&in)));
}

std::u16string TextOf(HWND tv, HTREEITEM item) {
  WCHAR text[32] = {};
  TVITEMW it{TVIF_TEXT, item, 0, 0, text, 32};
  return Tv(tv, TVM_GETITEMW, 0, LPARAM(&it)) ? std::u16string(text) : u"<none>";
}

HTREEITEM Next(HWND tv, UINT flag, HTREEITEM item = nullptr) {
  return HTREEITEM(Tv(tv, TVM_GETNEXTITEM, flag, LPARAM(item)));
}

TEST_F(ControlsTest, TreeViewItemsExpandAndSelectWithTheirNotifications) {
  HWND tv = Make(WC_TREEVIEWW, nullptr, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | WS_BORDER, 150,
                 {10, 10, 210, 210});
  HTREEITEM library = Add(tv, TVI_ROOT, u"Library");
  HTREEITEM mag1 = Add(tv, library, u"Magazine 1");
  HTREEITEM mag2 = Add(tv, library, u"Magazine 2");
  HTREEITEM mag0 = Add(tv, library, u"Magazine 0", TVI_FIRST);
  HTREEITEM slot = Add(tv, mag1, u"Slot 4");
  HTREEITEM spare = Add(tv, TVI_ROOT, u"Spare");
  EXPECT_EQ(Add(tv, HTREEITEM(UINT_PTR(0x9999)), u"x"), nullptr);  // no such parent
  EXPECT_EQ(Tv(tv, TVM_GETCOUNT), 6);
  const struct {
    UINT flag;
    HTREEITEM from;
    HTREEITEM to;
  } relations[] = {{TVGN_ROOT, nullptr, library}, {TVGN_CHILD, library, mag0}, {TVGN_NEXT, mag0, mag1},
                   {TVGN_NEXT, mag2, nullptr},    {TVGN_PREVIOUS, mag0, nullptr}, {TVGN_PARENT, slot, mag1},
                   {TVGN_PARENT, library, nullptr}, {TVGN_NEXT, library, spare}, {TVGN_NEXTVISIBLE, library, spare},
                   {TVGN_CARET, nullptr, nullptr}};
  for (const auto& r : relations) EXPECT_EQ(Next(tv, r.flag, r.from), r.to) << r.flag;
  EXPECT_EQ(TextOf(tv, mag0), u"Magazine 0");
  // Expanding: asked first (the parent may refuse), then told; a leaf does not expand.
  std::vector<std::pair<UINT, UINT>> expanding;
  bool refuse = true;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code == TVN_ITEMEXPANDINGW) {
      expanding.push_back({reinterpret_cast<NMTREEVIEWW*>(nm)->action, reinterpret_cast<NMTREEVIEWW*>(nm)->itemNew.state});
      return refuse;
    }
    return 0;
  };
  EXPECT_FALSE(Tv(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(library)));
  refuse = false;
  EXPECT_TRUE(Tv(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(library)));
  EXPECT_FALSE(Tv(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(library)));  // already open
  EXPECT_FALSE(Tv(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(slot)));      // nothing under it
  EXPECT_EQ(expanding, (std::vector<std::pair<UINT, UINT>>{{TVE_EXPAND, 0}, {TVE_EXPAND, 0}}));
  EXPECT_EQ(Next(tv, TVGN_NEXTVISIBLE, library), mag0);
  TVITEMW state{TVIF_STATE | TVIF_CHILDREN, library, 0, TVIS_EXPANDED};
  Tv(tv, TVM_GETITEMW, 0, LPARAM(&state));
  EXPECT_EQ(state.state, TVIS_EXPANDED);
  EXPECT_EQ(state.cChildren, 1);
  // Selecting: TVN_SELCHANGING, then TVN_SELCHANGED; selecting a hidden item opens its parents.
  parentLog.Take();
  EXPECT_TRUE(Tv(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(slot)));
  EXPECT_EQ(Next(tv, TVGN_CARET), slot);
  EXPECT_EQ(Next(tv, TVGN_NEXTVISIBLE, mag1), slot);
  auto events = parentLog.Take();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], Notified(150, TVN_SELCHANGINGW));
  EXPECT_EQ(events.back(), Notified(150, TVN_SELCHANGEDW));
  // Collapsing over the selection moves it up.
  EXPECT_TRUE(Tv(tv, TVM_EXPAND, TVE_COLLAPSE, LPARAM(mag1)));
  EXPECT_EQ(Next(tv, TVGN_CARET), mag1);
  // Rectangles, hit tests and the mouse: the button toggles, the label selects.
  RECT label{};
  *reinterpret_cast<HTREEITEM*>(&label) = mag2;
  ASSERT_TRUE(Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&label)));
  EXPECT_EQ(label.left, 2 * int(Tv(tv, TVM_GETINDENT)) + 2);  // one level, and lines at the root
  RECT hidden{};
  *reinterpret_cast<HTREEITEM*>(&hidden) = slot;
  EXPECT_FALSE(Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&hidden)));
  TVHITTESTINFO hit{{label.left + 3, label.top + 2}};
  EXPECT_EQ(HTREEITEM(Tv(tv, TVM_HITTEST, 0, LPARAM(&hit))), mag2);
  EXPECT_EQ(hit.flags, TVHT_ONITEMLABEL);
  RECT m1{};
  *reinterpret_cast<HTREEITEM*>(&m1) = mag1;
  Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&m1));
  const int buttonX = m1.left - 2 - int(Tv(tv, TVM_GETINDENT)) / 2;
  hit = {{buttonX, (m1.top + m1.bottom) / 2}};
  EXPECT_EQ(HTREEITEM(Tv(tv, TVM_HITTEST, 0, LPARAM(&hit))), mag1);
  EXPECT_EQ(hit.flags, TVHT_ONITEMBUTTON);
  Click(tv, buttonX, (m1.top + m1.bottom) / 2);
  EXPECT_EQ(Next(tv, TVGN_NEXTVISIBLE, mag1), slot);  // opened by its button: the later rows move down
  *reinterpret_cast<HTREEITEM*>(&label) = mag2;
  Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&label));
  Click(tv, label.left + 3, label.top + 2);
  EXPECT_EQ(Next(tv, TVGN_CARET), mag2);
  // Keys: down to the next visible item, left to the parent.
  Key(VK_DOWN);
  EXPECT_EQ(Next(tv, TVGN_CARET), spare);
  Key(VK_UP);
  Key(VK_LEFT);
  EXPECT_EQ(Next(tv, TVGN_CARET), library);
  parentLog.answer = nullptr;
  // Deleting an item deletes its children too, each told to the parent.
  parentLog.Take();
  EXPECT_TRUE(Tv(tv, TVM_DELETEITEM, 0, LPARAM(mag1)));
  EXPECT_EQ(Tv(tv, TVM_GETCOUNT), 4);
  events = parentLog.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), Notified(150, TVN_DELETEITEMW)), 2);
  EXPECT_FALSE(Tv(tv, TVM_DELETEITEM, 0, LPARAM(mag1)));
  Tv(tv, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
  EXPECT_EQ(Tv(tv, TVM_GETCOUNT), 0);
}

TEST_F(ControlsTest, TreeViewDrawsLinesButtonsAndCustomColours) {
  HWND tv = Make(WC_TREEVIEWW, nullptr, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 151,
                 {10, 10, 210, 210});
  HTREEITEM root = Add(tv, TVI_ROOT, u"Library");
  Add(tv, root, u"Magazine 1");
  HTREEITEM second = Add(tv, TVI_ROOT, u"Spare");
  Tv(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(second));
  std::vector<int> levels;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(nm);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    levels.push_back(cd->iLevel);
    if (HTREEITEM(cd->nmcd.dwItemSpec) == root) cd->clrTextBk = RGB(255, 255, 0);
    return CDRF_DODEFAULT;
  };
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  EXPECT_EQ(levels, (std::vector<int>{0, 0}));  // the closed item's child is not drawn
  Picture p(tv);
  RECT label{};
  *reinterpret_cast<HTREEITEM*>(&label) = root;
  Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&label));
  EXPECT_EQ(p.At(label.left + 1, label.top + 1), RGB(255, 255, 0));
  const int indent = int(Tv(tv, TVM_GETINDENT));
  const int cx = 2 + indent - indent / 2, cy = (label.top + label.bottom) / 2;
  EXPECT_EQ(p.At(cx - 4, cy), GetSysColor(COLOR_BTNSHADOW));   // the button's frame
  EXPECT_EQ(p.At(cx, cy - 2), GetSysColor(COLOR_WINDOWTEXT));  // its plus: closed
  RECT sel{};
  *reinterpret_cast<HTREEITEM*>(&sel) = second;
  Tv(tv, TVM_GETITEMRECT, TRUE, LPARAM(&sel));
  EXPECT_EQ(p.At(sel.left + 1, sel.top + 1), GetSysColor(COLOR_3DFACE));  // selected, without the focus
  parentLog.answer = nullptr;
}

}  // namespace
}  // namespace controls_test
