// The busy animation and the file-drop list on the offscreen platform: the frames of both forms,
// their order and drawing, the timer across hiding and showing, and drops that reach the listener.
#include <gtest/gtest.h>

#include "BmpAnimationCtrl.h"
#include "DropDownListCtrl.h"
#include "dialog_driver.h"

namespace utility_test {
namespace {

// A visible top-level window that holds the controls of a test.
struct Host {
  Host() {
    static const bool registered = [] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = DefWindowProcW;
      cls.lpszClassName = u"UtilityTestHost";
      return RegisterClassW(&cls) != 0;
    }();
    EXPECT_TRUE(registered);
    InitCommonControls();
    hwnd = CreateWindowExW(0, u"UtilityTestHost", u"host", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr, nullptr,
                           nullptr);
  }
  ~Host() { DestroyWindow(hwnd); }
  HWND child(LPCWSTR cls, DWORD style, int size) const {
    return CreateWindowExW(0, cls, u"", WS_CHILD | style, 5, 5, size, size, hwnd, HMENU(100), nullptr, nullptr);
  }
  HWND hwnd = nullptr;
};

// A pixel of a window as it paints itself.
COLORREF PixelOf(HWND hwnd, int x, int y) {
  CRect r;
  GetClientRect(hwnd, &r);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.Width(), r.Height());
  HGDIOBJ old = SelectObject(dc, bitmap);
  PrintWindow(hwnd, dc, PW_CLIENTONLY);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return c;
}

bool Orange(COLORREF c) { return GetRValue(c) > 0xB0 && GetGValue(c) > 0x50 && GetGValue(c) < 0xA0 && GetBValue(c) < 0x40; }

TEST(BmpAnimation, BothFormsHoldEightFramesOfTheirSize) {
  for (const auto& [small, size] : {std::pair{true, 20}, std::pair{false, 39}}) {
    BmpAnimationCtrl animation(small);
    EXPECT_EQ(animation.images().GetImageCount(), 8) << size;
    int cx = 0, cy = 0;
    ImageList_GetIconSize(animation.images().GetSafeHandle(), &cx, &cy);
    EXPECT_EQ(cx, size);
    EXPECT_EQ(cy, size);
  }
}

TEST(BmpAnimation, FramesCycleAndTheCurrentOneIsDrawnAtTheTopLeft) {
  Host host;
  BmpAnimationCtrl animation(true);
  ASSERT_TRUE(animation.SubclassWindow(host.child(u"Static", WS_VISIBLE, 40)));
  // Frame 0 has its bright dot at the top, frame 2 at the right.
  EXPECT_TRUE(Orange(PixelOf(animation.m_hWnd, 10, 3)));
  EXPECT_FALSE(Orange(PixelOf(animation.m_hWnd, 17, 10)));
  std::vector<int> seen;
  for (int i = 0; i < 9; ++i) {
    animation.SendMessage(WM_TIMER, BmpAnimationCtrl::kTimer);
    seen.push_back(animation.frame());
    if (animation.frame() == 2) EXPECT_TRUE(Orange(PixelOf(animation.m_hWnd, 17, 10)));
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
  // Nothing of the frame is drawn past its 20 pixels.
  EXPECT_EQ(PixelOf(animation.m_hWnd, 30, 30), PixelOf(animation.m_hWnd, 39, 39));
  animation.DestroyWindow();
  EXPECT_EQ(animation.images().GetSafeHandle(), nullptr);
}

TEST(BmpAnimation, ShowingStartsTheTimerAndHidingKeepsTheFrame) {
  Host host;
  BmpAnimationCtrl animation(false);
  ASSERT_TRUE(animation.SubclassWindow(host.child(u"Static", 0, 39)));
  Pump(std::chrono::milliseconds(250));
  EXPECT_EQ(animation.frame(), 0) << "no timer before the window is shown";
  animation.ShowWindow(SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return animation.frame() >= 2; }, std::chrono::seconds(5)));
  animation.ShowWindow(SW_HIDE);
  const int at = animation.frame();
  animation.ShowWindow(SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return animation.frame() != at; }, std::chrono::seconds(5)));
  EXPECT_EQ(animation.frame(), (at + 1) % 8) << "goes on from the frame it was at";
  animation.DestroyWindow();
}

class Listener : public DropFilesListner {
 public:
  void notifyDropFiles(HDROP drop) override {
    ++drops;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      WCHAR name[MAX_PATH] = {};
      DragQueryFileW(drop, i, name, MAX_PATH);
      names.push_back(name);
    }
    DragFinish(drop);
  }
  int drops = 0;
  std::vector<std::u16string> names;
};

TEST(DropDownList, ADropReachesTheListenerOnceWithAllItsNames) {
  Host host;
  DropDownListCtrl list;
  ASSERT_TRUE(list.SubclassWindow(host.child(u"SysListView32", WS_VISIBLE | LVS_REPORT, 150)));
  EXPECT_TRUE(list.GetExStyle() & WS_EX_ACCEPTFILES);
  Listener listener;
  list.m_pListener = &listener;
  const std::vector<std::u16string> files = {u"C:\\data\\a.txt", u"C:\\data\\b.bin", u"C:\\data\\c d.log",
                                             u"C:\\data\\folder"};
  ASSERT_TRUE(jov::user::DropFiles(list.m_hWnd, files, {10, 10}));
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.drops, 1);
  EXPECT_EQ(listener.names, files);

  // Without a listener the drop is finished by the list itself (no handle is left behind).
  list.m_pListener = nullptr;
  ASSERT_TRUE(jov::user::DropFiles(list.m_hWnd, files, {10, 10}));
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.drops, 1);
  list.DestroyWindow();
}

}  // namespace
}  // namespace utility_test
