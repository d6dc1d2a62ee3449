// The skinned slider and spin box: the slider's tic table, its look drawn in the trackbar's custom-draw
// stages; the spin box's arrow states at the range ends, its size rules and its tab-control placement.
#include "KxUISliderCtrl.h"
#include "host_fixture.h"

namespace {

using SliderTest = HostTest;

TEST_F(SliderTest, TicTable) {
  CKxUISliderCtrl slider;
  slider.SetRange(10, 10);  // no range: 0-255
  struct {
    int min, max;
    UINT tics;
    std::vector<int> values;  // of tics 1-5
  } cases[] = {{0, 255, 5, {0, 64, 128, 192, 255}}, {0, 50, 2, {0, 50, 0, 0, 0}}, {0, 256, 5, {0, 64, 128, 192, 256}}};
  for (const auto& c : cases) {
    if (c.max != 255) slider.SetRange(c.min, c.max);
    EXPECT_EQ(slider.GetNumTics(), c.tics) << c.max;
    for (int tic = 1; tic <= 5; ++tic) EXPECT_EQ(slider.GetTicPos(tic), c.values[size_t(tic - 1)]) << c.max << " " << tic;
    EXPECT_EQ(slider.GetTicPos(0), c.min);
    EXPECT_EQ(slider.GetTicPos(6), c.max);
  }
}

TEST_F(SliderTest, SliderDrawsItsSkin) {
  HWND tb = CreateWindowExW(0, TRACKBAR_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | TBS_AUTOTICKS | TBS_ENABLESELRANGE,
                            10, 10, 200, 30, host.m_hWnd, HMENU(3), nullptr, nullptr);
  CKxUISliderCtrl slider;
  slider.SetSliderStyle(CKxUISliderCtrl::STYLE_TICS_LABELS);
  ASSERT_TRUE(slider.SubclassWindow(tb));
  CRect r;
  slider.GetWindowRect(&r);
  EXPECT_EQ(r.Height(), 44);
  EXPECT_EQ(slider.GetStyle() & (TBS_AUTOTICKS | TBS_ENABLESELRANGE | TBS_NOTICKS), TBS_NOTICKS);
  slider.SetRange(0, 255);
  slider.SetPos(128);
  slider.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  Picture p(tb, PW_CLIENTONLY);
  EXPECT_EQ(p.At(2, 2), RGB(142, 142, 142));  // the ground
  CRect channel, thumb;
  slider.GetChannelRect(&channel);
  slider.GetThumbRect(&thumb);
  CBitmap centre, normal;
  centre.LoadBitmap(5336);
  normal.LoadBitmap(5330);
  EXPECT_EQ(p.At(channel.left + 20, channel.top + 1), BitmapPixel(HBITMAP(centre.m_hObject), 0, 1));
  EXPECT_EQ(p.At(thumb.left + 5, thumb.top + 5), BitmapPixel(HBITMAP(normal.m_hObject), 5, 5));
  // Five tics in the tic colour below the channel, with their labels.
  int tics = 0;
  for (int x = 0; x < 200; ++x) tics += p.At(x, channel.bottom + 8) == RGB(62, 62, 62) && p.At(x - 1, channel.bottom + 8) != RGB(62, 62, 62);
  EXPECT_EQ(tics, 5);
  EXPECT_TRUE(p.Has(CRect(0, channel.bottom + 11, 200, 44), RGB(62, 62, 62)));

  // With the focus on the slider its thumb shows the pressed image.
  slider.SetFocus();
  slider.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  CBitmap pressed;
  pressed.LoadBitmap(5332);
  Picture focused(tb, PW_CLIENTONLY);
  EXPECT_EQ(focused.At(thumb.left + 5, thumb.top + 5), BitmapPixel(HBITMAP(pressed.m_hObject), 5, 5));
}

class SpinTest : public SliderTest {
 protected:
  HWND Spin(DWORD style) {
    return CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | style, 50, 50, 20, 30, host.m_hWnd,
                           HMENU(4), nullptr, nullptr);
  }
  void Step(CKxUISpinCtrl& spin, int delta) {
    // The native control's step: UDN_DELTAPOS to the parent, reflected to the spin.
    spin.SendMessage(WM_KEYDOWN, delta > 0 ? VK_UP : VK_DOWN);
    Pump();
  }
};

TEST_F(SpinTest, ArrowsDisableAtTheRangeEnds) {
  struct Case {
    DWORD style;
    int lower, upper, pos;
    int firstState, secondState;  // up/left and down/right
  } cases[] = {
      {0, 0, 10, 10, 3, 0},                // vertical at the upper end: up disabled
      {0, 0, 10, 0, 0, 3},                 // at the lower end: down disabled
      {0, 0, 10, 5, 0, 0},
      {0, 10, 0, 10, 0, 3},                // reversed: the arrows of each end exchange
      {UDS_HORZ, 0, 10, 10, 0, 3},         // side by side at the upper end: right disabled
      {UDS_HORZ, 0, 10, 0, 3, 0},
  };
  for (const Case& c : cases) {
    CKxUISpinCtrl spin;
    spin.SetAutoDisable(TRUE);
    ASSERT_TRUE(spin.SubclassWindow(Spin(c.style)));
    spin.SetRange32(c.lower, c.upper);
    spin.SetPos32(c.pos);
    spin.OnUpdateRange();
    EXPECT_EQ(spin.GetArrowState(0), c.firstState) << c.style << " " << c.lower << " " << c.pos;
    EXPECT_EQ(spin.GetArrowState(1), c.secondState) << c.style << " " << c.lower << " " << c.pos;
    spin.DestroyWindow();
  }
}

TEST_F(SpinTest, StepsFollowTheNativePosition) {
  CKxUISpinCtrl spin;
  spin.SetAutoDisable(TRUE);
  ASSERT_TRUE(spin.SubclassWindow(Spin(UDS_ARROWKEYS)));
  spin.SetRange32(0, 2);
  spin.SetPos32(1);
  spin.OnUpdateRange();
  EXPECT_EQ(spin.GetLimitState(), 0);
  spin.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));  // the up arrow
  spin.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(spin.GetPos32(), 2);
  EXPECT_EQ(spin.GetLimitState(), 1);
  EXPECT_EQ(spin.GetArrowState(0), 3);
  // The vertical control is one cell wide, two high, from the strips (24 x 12).
  CRect r;
  spin.GetWindowRect(&r);
  EXPECT_EQ(r.Size(), CSize(24, 24));
}

TEST_F(SpinTest, SizeIsChosenBeforeTheFirstPaintOnly) {
  CKxUISpinCtrl spin;
  spin.SetSpinSize(KX_SPINBOX_LARGE);
  spin.SetSpinSize(KX_SPINBOX_SMALL);  // after the first call: ignored
  EXPECT_EQ(spin.GetSpinSize(), KX_SPINBOX_LARGE);
  ASSERT_TRUE(spin.SubclassWindow(Spin(0)));
  CRect r;
  spin.GetWindowRect(&r);
  EXPECT_EQ(r.Size(), CSize(26, 26));
  CKxUISpinCtrl painted;
  ASSERT_TRUE(painted.SubclassWindow(Spin(0)));
  painted.UpdateWindow();
  painted.SetSpinSize(KX_SPINBOX_LARGE);
  EXPECT_EQ(painted.GetSpinSize(), KX_SPINBOX_SMALL);
}

TEST_F(SpinTest, TabScrollerSitsAtTheParentsTopRight) {
  CKxUISpinCtrl spin;
  spin.SetTabCtrl(TRUE);
  spin.SetAutoDisable(TRUE);
  ASSERT_TRUE(spin.SubclassWindow(Spin(UDS_HORZ)));
  spin.MoveWindow(5, 100, 30, 30);
  CRect r, parent;
  spin.GetWindowRect(&r);
  host.ScreenToClient(&r);
  host.GetClientRect(&parent);
  EXPECT_EQ(r, CRect(parent.right - 47, 6, parent.right, 22));
  // At the lower end the left arrow shows its disabled image.
  spin.SetRange32(0, 5);
  spin.SetPos32(0);
  spin.OnUpdateRange();
  EXPECT_EQ(spin.GetArrowState(0), 3);
  spin.UpdateWindow();
  Picture p(spin.m_hWnd, PW_CLIENTONLY);
  CBitmap disabled;
  disabled.LoadBitmap(5162);
  EXPECT_EQ(p.At(11, 8), BitmapPixel(HBITMAP(disabled.m_hObject), 11, 8));
}

}  // namespace
