// Static, ScrollBar, ComboBox and progress bar, and the controls module's import table.
#include <cstring>

#include "controls_fixture.h"
#include "ui/imports.h"
#include "win32/memory.h"

namespace controls_test {
namespace {

HICON TestIcon(COLORREF color) {
  HDC screen = GetDC(nullptr);
  HBITMAP colorBits = CreateCompatibleBitmap(screen, 32, 32);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, colorBits);
  RECT all{0, 0, 32, 32};
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &all, b);
  DeleteObject(b);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);
  ICONINFO ii{TRUE, 0, 0, mask, colorBits};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(mask);
  DeleteObject(colorBits);
  return icon;
}

TEST_F(ControlsTest, StaticImagesTextAndOwnerDrawing) {
  HWND icon = Make(WC_STATICW, nullptr, SS_ICON, 60, {10, 10, 100, 100});
  HICON red = TestIcon(RGB(255, 0, 0)), blue = TestIcon(RGB(0, 0, 255));
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, WPARAM(red), 0), 0);
  EXPECT_EQ(SendMessageW(icon, STM_SETIMAGE, IMAGE_ICON, LPARAM(blue)), LRESULT(red));
  EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), LRESULT(blue));
  EXPECT_EQ(SendMessageW(icon, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(red)), 0);  // not an SS_BITMAP control
  RECT r;
  GetClientRect(icon, &r);
  EXPECT_EQ(r.right, 32);  // sized to its icon
  EXPECT_EQ(r.bottom, 32);
  EXPECT_EQ(SendMessageW(icon, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
  EXPECT_EQ(SendMessageW(icon, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  HWND text = Make(WC_STATICW, u"Drive &unit", SS_LEFT, 61, {10, 110, 150, 130});
  HWND notify = Make(WC_STATICW, u"Link", SS_NOTIFY, 62, {10, 140, 150, 160});
  HWND owner = Make(WC_STATICW, nullptr, SS_OWNERDRAW, 63, {200, 10, 250, 40});
  HWND frame = Make(WC_STATICW, nullptr, SS_ETCHEDFRAME, 64, {200, 50, 250, 90});
  Click(notify, 2, 2);
  Click(text, 2, 2);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(62, STN_CLICKED)}));
  parentLog.staticBrush = CreateSolidBrush(RGB(0, 0, 160));
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  {
    Picture p(icon);
    EXPECT_EQ(p.At(16, 16), RGB(0, 0, 255));
  }
  {
    Picture p(text);
    EXPECT_EQ(p.At(130, 15), RGB(0, 0, 160));  // the parent's WM_CTLCOLORSTATIC brush
    EXPECT_TRUE(p.HasInk({0, 0, 60, 16}));
  }
  {
    Picture p(frame);
    EXPECT_EQ(p.At(0, 20), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(p.At(1, 20), GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  ASSERT_FALSE(parentLog.drawn.empty());
  EXPECT_EQ(parentLog.drawn.back().CtlType, ODT_STATIC);
  EXPECT_EQ(parentLog.drawn.back().hwndItem, owner);
  DestroyWindow(icon);
  DestroyWindow(text);
  DestroyWindow(notify);
  DeleteObject(parentLog.staticBrush);
  DestroyIcon(red);
  DestroyIcon(blue);
}

TEST_F(ControlsTest, ScrollBarControlsKeepTheirOwnValues) {
  HWND bar = Make(WC_SCROLLBARW, nullptr, SBS_VERT, 70, {10, 10, 27, 210});
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 50, 0};
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 50);
  si = {sizeof si, SIF_POS, 0, 0, 0, 500, 0};
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 80);  // clamped to the last page
  SCROLLINFO got{sizeof got, SIF_ALL};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &got));
  EXPECT_EQ(got.nMax, 99);
  EXPECT_EQ(got.nPage, 20u);
  EXPECT_EQ(got.nPos, 80);
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 10, TRUE), 80);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 10);
  EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 5, 60, FALSE));
  int low = 0, high = 0;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &low, &high));
  EXPECT_EQ(low, 5);
  EXPECT_EQ(high, 60);
  // The window's own bars are untouched.
  EXPECT_EQ(GetScrollPos(bar, SB_VERT), 0);
  // Clicks on the arrows and the track, and the keys, go to the parent.
  Click(bar, 8, 5);
  Click(bar, 8, 195);
  Click(bar, 8, 150);  // below the thumb
  SetFocus(bar);
  Key(VK_HOME);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{"vscroll 0:0", "vscroll 8:0", "vscroll 1:0", "vscroll 8:0",
                                                        "vscroll 3:0", "vscroll 8:0", "vscroll 6:0"}));
  EXPECT_EQ(SendMessageW(bar, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(bar);
  EXPECT_EQ(p.At(1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));  // the raised arrow
  EXPECT_EQ(GetScrollPos(HWND(UINT_PTR(0x7777)), SB_CTL), 0);  // no such window
}

TEST_F(ControlsTest, ComboBoxesKeepTheirItemsAndSelection) {
  HWND combo = Make(WC_COMBOBOXW, nullptr, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 80, {10, 10, 160, 110});
  RECT r;
  GetWindowRect(combo, &r);
  EXPECT_LT(r.bottom - r.top, 40);  // closed: as high as a line of text and its edge
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Slot 2")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Slot 1")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, WPARAM(-1), LPARAM(u"slot 2")), 1);
  WCHAR text[16] = {};
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, LPARAM(text)), 6);
  EXPECT_EQ(std::u16string(text), u"Slot 1");
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 0, 42), TRUE);
  SetFocus(combo);
  parentLog.Take();
  Key(VK_UP);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  Key(VK_UP);  // already the first
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(80, CBN_SELCHANGE)}));
  // The owner hears of deleted items with data, as from the combo box.
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  ASSERT_EQ(parentLog.deleted.size(), 1u);
  EXPECT_EQ(parentLog.deleted[0].CtlType, ODT_COMBOBOX);
  EXPECT_EQ(parentLog.deleted[0].hwndItem, combo);
  EXPECT_EQ(parentLog.deleted[0].itemData, 42u);
}

TEST_F(ControlsTest, ProgressBarsKeepTheirRangeAndPosition) {
  HWND bar = Make(PROGRESS_CLASSW, nullptr, PBS_SMOOTH, 90, {10, 10, 210, 30});
  const struct {
    UINT message;
    WPARAM w;
    LPARAM l;
    LRESULT result;
  } cases[] = {
      {PBM_GETPOS, 0, 0, 0},
      {PBM_SETRANGE32, 0, 1000, MAKELRESULT(0, 100)},
      {PBM_SETPOS, 250, 0, 0},
      {PBM_SETPOS, 5000, 0, 250},  // clamped
      {PBM_GETPOS, 0, 0, 1000},
      {PBM_SETPOS, 500, 0, 1000},
      {PBM_DELTAPOS, 100, 0, 500},
      {PBM_SETSTEP, 50, 0, 10},
      {PBM_STEPIT, 0, 0, 600},
      {PBM_GETPOS, 0, 0, 650},
      {PBM_GETRANGE, TRUE, 0, 0},
      {PBM_GETRANGE, FALSE, 0, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMessageW(bar, c.message, c.w, c.l), c.result) << c.message;
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, TRUE, LPARAM(&range));
  EXPECT_EQ(range.iHigh, 1000);
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(bar);
  EXPECT_EQ(p.At(50, 10), GetSysColor(COLOR_HIGHLIGHT));  // 65 % filled
  EXPECT_EQ(p.At(180, 10), GetSysColor(COLOR_3DFACE));
  EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_BTNSHADOW));
}

TEST_F(ControlsTest, TheControlsModuleCallsTheScrollBarFunctionsThroughItsImportTable) {
  EXPECT_EQ(GetModuleHandleW(u"ComCtl32.dll"), jov::controls::Module());
  WNDCLASSEXW wc{sizeof wc};
  ASSERT_TRUE(GetClassInfoExW(nullptr, WC_LISTBOXW, &wc));
  EXPECT_EQ(wc.hInstance, jov::controls::Module());
  FARPROC* slot = nullptr;
  for (const jov::user::ImportDescriptor* d = jov::user::ImportDirectory(jov::controls::Module()); d && d->Name; ++d)
    for (size_t i = 0; d->FunctionNames[i]; ++i)
      if (std::strcmp(d->FunctionNames[i], "SetScrollInfo") == 0) slot = &d->FirstThunk[i];
  ASSERT_NE(slot, nullptr);
  // A patched slot sees the list box's scroll-bar updates.
  static int calls = 0;
  static FARPROC original = *slot;
  auto patched = +[](HWND h, int bar, const SCROLLINFO* si, BOOL redraw) {
    ++calls;
    return reinterpret_cast<decltype(&SetScrollInfo)>(original)(h, bar, si, redraw);
  };
  MEMORY_BASIC_INFORMATION mbi{};
  ASSERT_EQ(VirtualQuery(slot, &mbi, sizeof mbi), sizeof mbi);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(mbi.BaseAddress, mbi.RegionSize, PAGE_READWRITE, &old));
  *slot = reinterpret_cast<FARPROC>(+patched);
  HWND lb = Make(WC_LISTBOXW, nullptr, WS_VSCROLL, 99, {10, 10, 100, 60});
  for (int i = 0; i < 20; ++i) SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(u"x"));
  *slot = original;
  VirtualProtect(mbi.BaseAddress, mbi.RegionSize, old, &old);
  EXPECT_GT(calls, 0);
  SCROLLINFO si{sizeof si, SIF_RANGE};
  GetScrollInfo(lb, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 19);
}

}  // namespace
}  // namespace controls_test
