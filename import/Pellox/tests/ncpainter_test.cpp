// The custom non-client painter on the platform's list view and tree view: skinned borders and
// scroll bars 18 pixels wide that scroll the view by line, page and drag, with hover and pressed
// looks, driven by the mouse (SendInput) and read back as pixels.
#include "KxUICustomNCPainter.h"
#include "base/text.h"
#include "kx_fixture.h"
#include "ui/controls.h"

namespace {

// The mouse, as the pointer sends it (screen pixels of a 1920 x 1080 screen); a button's press or
// release without a move (then the point is where the pointer is).
void Mouse(int x, int y, DWORD flags = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags ? flags : MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = (x * 65536 + 1919) / 1920;
  in.mi.dy = (y * 65536 + 1079) / 1080;
  SendInput(1, &in, sizeof in);
}

COLORREF PartPixel(int part, int state, int x, int y) {
  LoadSkinImages();
  return BitmapPixel(HBITMAP(VScrollBarParts[ScrollBarPartIndex(part, state)].m_hObject), x, y);
}

class NcPainterTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    parent = Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, u"");
    SetWindowPos(parent, nullptr, 100, 100, 500, 400, SWP_NOZORDER);
    SetActiveWindow(parent);
  }
  void TearDown() override {
    painter.UninstallCustomNCPainter();
    DestroyWindow(parent);
    Pump();
    Mouse(0, 0);
    Mouse(0, 0, MOUSEEVENTF_LEFTUP);
    Pump();
  }
  // A report list of `rows` rows in the parent, skinned.
  HWND List(int rows) {
    HWND lv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 20, 20, 300,
                              240, parent, HMENU(1), nullptr, nullptr);
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<LPWSTR>(u"Name")};
    SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
    for (int i = 0; i < rows; ++i) {
      std::u16string text = u"Row " + jov::Utf8ToUtf16(std::to_string(i));
      LVITEMW item{LVIF_TEXT, i, 0, 0, 0, text.data()};
      SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&item));
    }
    Install(lv);
    return lv;
  }
  void Install(HWND w) {
    EXPECT_TRUE(painter.InstallCustomNCPainter(CWnd::FromHandle(w)));
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    Pump();
    RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Pump();
  }
  // A window point's screen place.
  static POINT Screen(HWND w, POINT p) {
    RECT r;
    GetWindowRect(w, &r);
    return {r.left + p.x, r.top + p.y};
  }
  void Press(HWND w, POINT p) {
    const POINT s = Screen(w, p);
    Mouse(s.x, s.y);
    Mouse(s.x, s.y, MOUSEEVENTF_LEFTDOWN);
    Pump();
  }
  void Release(HWND w, POINT p) {
    const POINT s = Screen(w, p);
    Mouse(s.x, s.y);
    Pump();  // the move while the button is still down
    Mouse(s.x, s.y, MOUSEEVENTF_LEFTUP);
    Pump();
  }
  static int Top(HWND lv) { return int(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0)); }

  HWND parent = nullptr;
  CKxUICustomNCPainter painter;
};

TEST_F(NcPainterTest, ListViewScrollsByTheSkinnedBar) {
  HWND lv = List(200);
  CKxUIVirtualScrollBar* bar = painter.GetVirtualScrollBar(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(painter.GetVirtualScrollBar(0), nullptr);
  EXPECT_EQ(painter.GetVirtualScrollBar(2), nullptr);
  RECT window;
  GetWindowRect(lv, &window);
  const int w = window.right - window.left, h = window.bottom - window.top;
  EXPECT_EQ(bar->GetBarRect(), CRect(w - 18, 0, w, h));
  RECT client;
  GetClientRect(lv, &client);
  EXPECT_EQ(client.right, w - 2 - 18);  // the client edge at the left, the bar at the right
  // The bar's pixels: the up arrow disabled at the top, the down arrow normal.
  {
    Picture pic(lv);
    EXPECT_EQ(pic.At(w - 9, 9), PartPixel(0, KX_DRAW_DISABLED, 9, 9));
    EXPECT_EQ(pic.At(w - 9, h - 9), PartPixel(5, KX_DRAW_NORMAL, 9, 9));
    EXPECT_EQ(pic.At(0, h / 2), COLORREF(0x161616));  // the border
  }
  EXPECT_EQ(SendMessageW(lv, WM_NCHITTEST, 0, MAKELPARAM(window.right - 9, window.top + 60)), HTVSCROLL);
  // A line down by the arrow, with its pressed look while the button is held.
  Press(lv, {w - 9, h - 9});
  EXPECT_EQ(Top(lv), 1);
  EXPECT_EQ(Picture(lv).At(w - 9, h - 9), PartPixel(5, KX_DRAW_PRESSED, 9, 9));
  Release(lv, {w - 9, h - 9});
  EXPECT_EQ(Top(lv), 1);
  EXPECT_EQ(bar->GetTrackMode(), CKxUIVirtualScrollBar::PART_NONE);
  // A page down on the track below the thumb.
  const int page = int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  Press(lv, {w - 9, h - 30});
  Release(lv, {w - 9, h - 30});
  EXPECT_EQ(Top(lv), 1 + page);
  // Hovering the thumb lightens it.
  const CRect thumb = bar->GetThumbRect();
  const POINT on{thumb.left + 9, thumb.top + 3};
  const POINT s = Screen(lv, on);
  Mouse(s.x, s.y);
  Pump();
  EXPECT_EQ(Picture(lv).At(on.x, on.y), PartPixel(2, KX_DRAW_HOVER, 9, 0));
  // A drag: pressed look, the view follows, the thumb stays where the pointer puts it.
  Press(lv, on);
  EXPECT_EQ(Picture(lv).At(on.x, on.y), PartPixel(2, KX_DRAW_PRESSED, 9, 0));
  const POINT down = Screen(lv, {on.x, on.y + 60});
  Mouse(down.x, down.y);
  Pump();
  const int dragged = Top(lv);
  EXPECT_GT(dragged, 1 + page + 20);
  Release(lv, {on.x, on.y + 60});
  EXPECT_EQ(Top(lv), dragged);
  EXPECT_NEAR(bar->GetThumbRect().top, thumb.top + 60, 1);
  // A right click on the bar makes no context menu.
  EXPECT_EQ(SendMessageW(lv, WM_NCRBUTTONDOWN, HTVSCROLL, MAKELPARAM(s.x, s.y)), 0);
}

TEST_F(NcPainterTest, BarsFollowTheScrollStyle) {
  HWND lv = List(200);
  ASSERT_NE(painter.GetVirtualScrollBar(1), nullptr);
  // Losing WS_VSCROLL removes the bar; the frame then holds no bar.
  SetWindowLongW(lv, GWL_STYLE, GetWindowLongW(lv, GWL_STYLE) & ~WS_VSCROLL);
  EXPECT_EQ(painter.GetVirtualScrollBar(1), nullptr);
  EXPECT_EQ(KxSkinnedBarCount(lv), 0);
  // Both bars: the corner square between them.
  SetWindowLongW(lv, GWL_STYLE, GetWindowLongW(lv, GWL_STYLE) | WS_VSCROLL | WS_HSCROLL);
  SetWindowPos(lv, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RedrawWindow(lv, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Pump();
  ASSERT_NE(painter.GetVirtualScrollBar(0), nullptr);
  ASSERT_NE(painter.GetVirtualScrollBar(1), nullptr);
  RECT window;
  GetWindowRect(lv, &window);
  const int w = window.right - window.left, h = window.bottom - window.top;
  EXPECT_EQ(painter.GetVirtualScrollBar(0)->GetBarRect().Height(), 18);
  EXPECT_EQ(Picture(lv).At(w - 2 - 9, h - 2 - 9), COLORREF(0x2F302F));
}

TEST_F(NcPainterTest, FocusAndDisabledBorders) {
  HWND lv = List(3);
  RECT window;
  GetWindowRect(lv, &window);
  SetFocus(parent);
  RedrawWindow(lv, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(Picture(lv).At(20, 1), COLORREF(0x393939));
  SetFocus(lv);
  Pump();
  EXPECT_EQ(Picture(lv).At(20, 1), COLORREF(0x646464));
  EXPECT_EQ(Picture(lv).At(1, 20), COLORREF(0x646464));
  EnableWindow(lv, FALSE);
  Pump();
  Picture disabled(lv);
  EXPECT_EQ(disabled.At(20, 1), COLORREF(0x161616));  // the dark frame one pixel in, no light line
  EXPECT_EQ(painter.InstallCustomNCPainter(CWnd::FromHandle(lv)), FALSE);  // one painter a window
  EXPECT_EQ(painter.GetBorderSize(), 2);
}

TEST_F(NcPainterTest, TreeViewScrollsByTheSkinnedBar) {
  HWND tv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | TVS_HASBUTTONS, 20, 20,
                            200, 160, parent, HMENU(2), nullptr, nullptr);
  for (int i = 0; i < 100; ++i) {
    std::u16string text = u"Node " + jov::Utf8ToUtf16(std::to_string(i));
    TVINSERTSTRUCTW insert{};
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = text.data();
    SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&insert));
  }
  Install(tv);
  CKxUIVirtualScrollBar* bar = painter.GetVirtualScrollBar(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetBarRect().Width(), 18);
  RECT window;
  GetWindowRect(tv, &window);
  const int w = window.right - window.left, h = window.bottom - window.top;
  SCROLLINFO before{sizeof before, SIF_POS};
  GetScrollInfo(tv, SB_VERT, &before);
  Press(tv, {w - 9, h - 9});
  Release(tv, {w - 9, h - 9});
  SCROLLINFO after{sizeof after, SIF_POS};
  GetScrollInfo(tv, SB_VERT, &after);
  EXPECT_EQ(after.nPos, before.nPos + 1);
}

TEST_F(NcPainterTest, LeftBarLeavesClicksOfTheClientArea) {
  HWND lv = List(200);
  SetWindowLongW(lv, GWL_EXSTYLE, GetWindowLongW(lv, GWL_EXSTYLE) | WS_EX_LEFTSCROLLBAR);
  SetWindowPos(lv, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RedrawWindow(lv, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Pump();
  CKxUIVirtualScrollBar* bar = painter.GetVirtualScrollBar(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetBarRect().left, 2);
  // A click at the client's left edge is the list's, not a page of the bar.
  SendMessageW(lv, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 120));
  EXPECT_EQ(bar->GetTrackMode(), CKxUIVirtualScrollBar::PART_NONE);
  SendMessageW(lv, WM_LBUTTONUP, 0, MAKELPARAM(3, 120));
  EXPECT_EQ(Top(lv), 0);
}

TEST_F(NcPainterTest, EditAndListBoxScrollByTheSkinnedBar) {
  struct Case {
    const char* name;
    HWND window;
    UINT topMessage;
  };
  std::u16string lines;
  for (int i = 0; i < 100; ++i) lines += u"Line " + jov::Utf8ToUtf16(std::to_string(i)) + u"\r\n";
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"Edit", lines.c_str(),
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 20, 20, 200, 150, parent,
                              HMENU(3), nullptr, nullptr);
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, u"ListBox", nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, 240, 20, 200,
                              150, parent, HMENU(4), nullptr, nullptr);
  for (int i = 0; i < 100; ++i) {
    std::u16string text = u"Item " + jov::Utf8ToUtf16(std::to_string(i));
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(text.c_str()));
  }
  for (Case c : {Case{"edit", edit, EM_GETFIRSTVISIBLELINE}, Case{"list box", list, LB_GETTOPINDEX}}) {
    CKxUICustomNCPainter skin;
    ASSERT_TRUE(skin.InstallCustomNCPainter(CWnd::FromHandle(c.window))) << c.name;
    SetWindowPos(c.window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RedrawWindow(c.window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Pump();
    CKxUIVirtualScrollBar* bar = skin.GetVirtualScrollBar(1);
    ASSERT_NE(bar, nullptr) << c.name;
    EXPECT_EQ(bar->GetBarRect().Width(), 18) << c.name;
    RECT window;
    GetWindowRect(c.window, &window);
    const int w = window.right - window.left, h = window.bottom - window.top;
    const LRESULT before = SendMessageW(c.window, c.topMessage, 0, 0);
    Press(c.window, {w - 9, h - 9});
    Release(c.window, {w - 9, h - 9});
    EXPECT_EQ(SendMessageW(c.window, c.topMessage, 0, 0), before + 1) << c.name;
    skin.UninstallCustomNCPainter();
  }
}

}  // namespace
