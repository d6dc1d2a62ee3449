// The skinned tree control on the platform's tree view: rows in the colours of selection and focus,
// the skin's glyphs on the items' lines, with and without an image list, hover and press on them.
#include "KxUIImage.h"
#include "KxUITreeCtrl.h"
#include "host_fixture.h"

namespace {

class TreeTest : public HostTest {
 protected:
  void TearDown() override {
    tree.DestroyWindow();
    HostTest::TearDown();
  }
  void Make(DWORD style) {
    HWND tv = CreateWindowExW(0, WC_TREEVIEWW, nullptr, WS_CHILD | WS_VISIBLE | style, 10, 10, 300, 300, host.m_hWnd,
                              HMENU(6), nullptr, nullptr);
    ASSERT_TRUE(tree.SubclassWindow(tv));
    root = tree.InsertItem(u"Drives");
    child = tree.InsertItem(u"E:", root);
    tree.InsertItem(u"F:", root);
    tree.InsertItem(u"Other");
    tree.Expand(root, TVE_EXPAND);
    HostTest::Paint(tree);
  }
  // Where the glyph of an item with children is drawn (no image list: the label moved 5 right).
  CRect Button(HTREEITEM item) {
    CRect label;
    tree.GetItemRect(item, &label, TRUE);
    const int left = label.left + 5 - (11 >> 1) - int(tree.GetIndent());
    const int top = label.top + ((label.Height() - 11) >> 1);
    return CRect(left, top, left + 11, top + 11);
  }
  bool ShowsGlyph(const CRect& at, int element) {
    Picture p(tree.m_hWnd, PW_CLIENTONLY);
    const HBITMAP glyph = HBITMAP(TreeGlyphs[element].m_hObject);
    for (POINT q : {POINT{5, 5}, POINT{2, 5}, POINT{5, 2}})
      if (!Near(p.At(at.left + q.x, at.top + q.y), BitmapPixel(glyph, q.x, q.y), 16)) return false;
    return true;
  }
  CKxUITreeCtrl tree;
  HTREEITEM root = nullptr, child = nullptr;
};

TEST_F(TreeTest, RowsAndGlyphsWithLinesAtRoot) {
  Make(TVS_LINESATROOT);
  EXPECT_TRUE(tree.GetStyle() & TVS_HASBUTTONS);
  LoadSkinImages();
  // The expanded root shows the minus glyph in its normal look, on its line.
  EXPECT_TRUE(ShowsGlyph(Button(root), 3));
  tree.Expand(root, TVE_COLLAPSE);
  HostTest::Paint(tree);
  EXPECT_TRUE(ShowsGlyph(Button(root), 7));  // collapsed: plus
  tree.Expand(root, TVE_EXPAND);
  // Selection fills the whole row, by focus.
  tree.SelectItem(child);
  tree.SetFocus();
  HostTest::Paint(tree);
  CRect row;
  tree.GetItemRect(child, &row, FALSE);
  {
    Picture p(tree.m_hWnd, PW_CLIENTONLY);
    EXPECT_EQ(p.At(row.right - 3, row.top + 2), RGB(0, 120, 216));
  }
  ::SetFocus(host.m_hWnd);
  HostTest::Paint(tree);
  {
    Picture p(tree.m_hWnd, PW_CLIENTONLY);
    EXPECT_EQ(p.At(row.right - 3, row.top + 2), RGB(38, 87, 128));
  }
  // A drop-highlighted item takes the focused colours whatever the focus.
  tree.SelectItem(root);
  tree.SetItemState(child, TVIS_DROPHILITED, TVIS_DROPHILITED);
  HostTest::Paint(tree);
  Picture p(tree.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(p.At(row.right - 3, row.top + 2), RGB(0, 120, 216));
}

TEST_F(TreeTest, WithoutLinesAtRootTheGlyphsMoveOneIndentLeft) {
  Make(0);
  tree.InsertItem(u"Cartridge", child);
  HostTest::Paint(tree);
  LoadSkinImages();
  EXPECT_TRUE(ShowsGlyph(Button(child), 7));  // collapsed, on the child's line
  EXPECT_LT(Button(root).left, 0);            // the root's reaches left of the client area, untracked
}

TEST_F(TreeTest, GlyphsFollowHoverAndPress) {
  Make(TVS_LINESATROOT);
  LoadSkinImages();
  const CRect button = Button(root);
  EXPECT_GE(tree.GetButtonCount(), 1u);
  tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(button.left + 5, button.top + 5));
  EXPECT_TRUE(tree.IsHot());
  EXPECT_EQ(tree.GetHotRect(), button);
  tree.UpdateWindow();
  EXPECT_TRUE(ShowsGlyph(button, 1));  // minus, hover
  tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(button.left + 5, button.top + 5));
  EXPECT_TRUE(tree.IsPressed());
  tree.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(button.left + 5, button.top + 5));
  EXPECT_FALSE(tree.IsPressed());
  // The pointer away: no longer hot.
  tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(250, 250));
  EXPECT_FALSE(tree.IsHot());
  // A disabled tree shows the disabled glyphs.
  tree.EnableWindow(FALSE);
  HostTest::Paint(tree);
  tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(button.left + 5, button.top + 5));
  tree.UpdateWindow();
  const bool expanded = tree.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED;
  EXPECT_TRUE(ShowsGlyph(Button(root), expanded ? 0 : 4));
}

}  // namespace
