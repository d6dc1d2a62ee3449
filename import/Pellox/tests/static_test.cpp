// Statics, group box, progress bar and tool tips: colours, the multi-line pitch, the group frame,
// the progress fill by state and the bouncing animation, the tool-tip registry and mode.
#include "KxSkinMenu.h"
#include "KxUIStatic.h"
#include "controls_fixture.h"

namespace {

class StaticTest : public ControlsTest {
 protected:
  // The rows of column x that hold text's light ink.
  static std::vector<int> InkRows(const Picture& pic, int x0, int x1, int height) {
    std::vector<int> rows;
    for (int y = 0; y < height; ++y)
      for (int x = x0; x < x1; ++x)
        if (GetRValue(pic.At(x, y)) > 120) {
          rows.push_back(y);
          break;
        }
    return rows;
  }
};

TEST_F(StaticTest, TextStaticColoursAndConnection) {
  CKxUITextStatic text;
  ASSERT_TRUE(text.SubclassWindow(Plain(WC_STATICW, u"Drive", SS_LEFT, 10, 10, 120, 20)));
  EXPECT_EQ(text.GetTextColor(), COLORREF(0xDCDCDC));
  EXPECT_EQ(text.GetBkColor(), COLORREF(0x262626));
  Picture pic(text.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(pic.At(110, 10), COLORREF(0x262626));
  EXPECT_TRUE(pic.Has(CRect(0, 0, 60, 20), 0xDCDCDC));
  EXPECT_EQ(text.SetBkColor(0x112233), COLORREF(0x262626));
  text.Invalidate();
  EXPECT_EQ(Picture(text.m_hWnd, PW_CLIENTONLY).At(110, 10), COLORREF(0x112233));
  {
    CKxUITextStatic connected;
    ASSERT_TRUE(connected.SubclassWindow(Plain(WC_STATICW, u"", SS_LEFT, 10, 40, 120, 20)));
    connected.setConectHwnd();
    EXPECT_EQ(CKxSkinMenuMgr::GetConnectedTextWindow(), connected.m_hWnd);
  }
  EXPECT_EQ(CKxSkinMenuMgr::GetConnectedTextWindow(), nullptr);
}

TEST_F(StaticTest, MultiLineStaticSkipsBlankLines) {
  for (const char16_t* text : {u"one\ntwo\nthree", u"one\n\ntwo\nthree"}) {
    CKxUIMultilineTextStatic lines;
    ASSERT_TRUE(lines.SubclassWindow(Plain(WC_STATICW, text, SS_LEFT, 10, 10, 120, 60)));
    EXPECT_EQ(lines.GetStyle() & SS_TYPEMASK, DWORD(SS_OWNERDRAW));
    const std::vector<int> rows = InkRows(Picture(lines.m_hWnd, PW_CLIENTONLY), 0, 120, 60);
    ASSERT_FALSE(rows.empty());
    // Three lines, 15 pixels apart: ink starts in three runs whose first rows are 15 apart.
    std::vector<int> starts;
    for (size_t i = 0; i < rows.size(); ++i)
      if (i == 0 || rows[i] != rows[i - 1] + 1) starts.push_back(rows[i]);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[1] - starts[0], 15, 2);
    EXPECT_NEAR(starts[2] - starts[1], 15, 2);
    lines.DestroyWindow();
  }
}

TEST_F(StaticTest, GroupBoxFrameAndCaption) {
  CKxUIGroupBox group;
  ASSERT_TRUE(group.SubclassWindow(Plain(WC_BUTTONW, u"Ignored", BS_GROUPBOX, 10, 10, 200, 100)));
  EXPECT_TRUE(group.GetStyle() & BS_ICON);
  Picture empty(group.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(empty.At(50, 0), COLORREF(0x4E4E4E));  // no caption: the frame from the top
  group.SetText(u"Options");
  for (int i = 0; i < 3; ++i) group.Invalidate();
  Picture pic(group.m_hWnd, PW_CLIENTONLY);
  EXPECT_NE(pic.At(50, 0), COLORREF(0x4E4E4E));
  EXPECT_TRUE(pic.Has(CRect(10, 0, 80, 16), 0xDCDCDC));
  EXPECT_EQ(pic.At(0, 50), COLORREF(0x4E4E4E));
  EXPECT_EQ(pic.At(199, 99), COLORREF(0x4E4E4E));
}

TEST_F(StaticTest, ProgressFillByState) {
  CKxUIProgressCtrl bar;
  ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(10, 10, 214, 26), &parent, 50));
  EXPECT_FALSE(bar.GetStyle() & WS_BORDER);
  bar.SetRange32(0, 100);
  bar.SetPos(50);
  CBitmap skin;
  auto pixel = [&](UINT id, int x, int y) {
    skin.DeleteObject();
    skin.LoadBitmap(id);
    return BitmapPixel(HBITMAP(skin.m_hObject), x, y);
  };
  // Inner area 200 x 12 from (2, 2); state 0: column 0 over the first half, column 1 over the rest.
  Picture normal(bar.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(normal.At(0, 0), COLORREF(0x141414));
  EXPECT_EQ(normal.At(1, 1), COLORREF(0));
  EXPECT_EQ(normal.At(50, 2), pixel(606, 0, 0));
  EXPECT_EQ(normal.At(150, 2), pixel(606, 1, 0));
  // State 1: the track column before the head, the head (a tenth of the width) just before the middle.
  bar.SetProgressState(PROGRESS_HEAD);
  bar.Invalidate();
  Picture head(bar.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(head.At(40, 2), pixel(607, 14, 0));
  EXPECT_EQ(head.At(81, 2), pixel(607, 0, 0));
  EXPECT_EQ(head.At(150, 2), pixel(607, 14, 0));
  // An empty range shows only the frame.
  bar.SetRange32(5, 5);
  bar.Invalidate();
  Picture frameOnly(bar.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(frameOnly.At(0, 0), COLORREF(0x141414));
}

TEST_F(StaticTest, AnimationBounces) {
  CKxUIProgressCtrl a, b;
  ASSERT_TRUE(a.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 214, 26), &parent, 51));
  ASSERT_TRUE(b.Create(WS_CHILD | WS_VISIBLE, CRect(10, 40, 214, 56), &parent, 52));
  std::vector<int> frames;
  for (int i = 0; i < 22; ++i) {
    CKxUIProgressCtrl& bar = i % 2 ? b : a;  // the frames are shared by every bar
    bar.AnimationProgressBar();
    frames.push_back(bar.GetProgressState() - PROGRESS_LOOP);
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2}));
  EXPECT_EQ(CKxUIProgressCtrl::BitmapIdOf(ProgressState(PROGRESS_LOOP + 9)), 653u);
}

TEST_F(StaticTest, ToolTipRegistryAndMode) {
  CKxUIToolTipCtrl* found = nullptr;
  {
    CKxUIToolTipCtrl first, second;
    ASSERT_TRUE(first.Create(&parent, 0));
    ASSERT_TRUE(second.Create(&parent, 0));  // a window, but not registered
    ASSERT_TRUE(CKxUIToolTipCtrl::FindToolTipCtrl(&parent, found));
    EXPECT_EQ(found, &first);
    CStatic tool;
    ASSERT_TRUE(tool.Create(u"tool", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(0, 0, 50, 20), &parent, 60));
    first.AddTool(&tool, u"Tip");
    MSG msg{tool.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)};
    CKxUIToolTipCtrl::SetToolTipMode(0);
    first.RelayEvent(&msg);
    EXPECT_FALSE(CKxUIToolTipCtrl::GetToolTipMode());
    CKxUIToolTipCtrl::SetToolTipMode(1);
    first.RelayEvent(&msg);
    EXPECT_TRUE(CKxUIToolTipCtrl::GetToolTipMode());
    CKxUIToolTipCtrl::SetToolTipMode(0);
    first.DestroyWindow();  // WM_DESTROY unregisters
    EXPECT_FALSE(CKxUIToolTipCtrl::FindToolTipCtrl(&parent, found));
  }
  EXPECT_FALSE(CKxUIToolTipCtrl::FindToolTipCtrl(&parent, found));
}

TEST_F(StaticTest, FlatToolTipLook) {
  CKxUIToolTip tip;
  ASSERT_TRUE(tip.Create(&parent, 0));
  CStatic tool;
  ASSERT_TRUE(tool.Create(u"tool", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(0, 0, 50, 20), &parent, 61));
  ASSERT_TRUE(tip.AddTool(&tool, u"Format the cartridge"));
  tip.SetWindowPos(nullptr, 0, 0, 160, 24, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Picture pic(tip.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(pic.At(0, 0), COLORREF(0xDCDCDC));
  EXPECT_EQ(pic.At(2, 2), COLORREF(0xB4B4B4));
  EXPECT_TRUE(pic.HasInk(CRect(10, 4, 150, 20)));
}

}  // namespace
