// Import patching for the skinned scroll bars, and the thumb arithmetic of both kinds of skinned bar.
#include "KxAPIHookHelper.h"
#include "KxUIScrollBar.h"
#include "base/text.h"
#include "kx_fixture.h"

namespace {

using jov::user::ImportTable;

const auto kScrollCalls = {"SetScrollPos", "SetScrollRange", "SetScrollInfo", "GetScrollInfo"};

int ncPaints = 0;
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCPAINT) ++ncPaints;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window of a class the module registers (one class name a module).
HWND WindowOf(HMODULE module, DWORD style) {
  const std::u16string name = u"KxPatchTest" + jov::Utf8ToUtf16(std::to_string(uintptr_t(module)));
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = module;
  wc.lpszClassName = name.c_str();
  RegisterClassExW(&wc);
  return CreateWindowExW(0, name.c_str(), nullptr, style, 0, 0, 200, 240, nullptr, nullptr, module, nullptr);
}

// A module of the test: its own window class and its own import table.
struct TestModule {
  explicit TestModule(std::initializer_list<const char*> calls, const char* dll = "USER32.dll")
      : handle(reinterpret_cast<HMODULE>(&anchor)), table(handle, calls, dll) {}
  HWND Window(DWORD style) { return WindowOf(handle, style); }
  template <class F>
  F Call(const char* name) {
    return table.Get<F>(name);
  }
  char anchor = 0;
  HMODULE handle;
  ImportTable table;
};

TEST_F(UserTest, ScrollCallsOfTheClassModuleArePatched) {
  TestModule skinned(kScrollCalls), other(kScrollCalls);
  HWND w = skinned.Window(WS_POPUP | WS_VISIBLE | WS_VSCROLL);
  HWND plain = other.Window(WS_POPUP | WS_VISIBLE | WS_VSCROLL);
  Pump();
  const FARPROC original = skinned.table.Slot("SetScrollInfo");
  CKxUIVirtualScrollBar first, second;
  ASSERT_TRUE(first.Create(CRect(182, 0, 200, 240), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(w)));
  EXPECT_FALSE(first.Create(CRect(182, 0, 200, 240), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(w)));
  EXPECT_EQ(KxScrollPatchCount(skinned.handle), 1);
  EXPECT_NE(skinned.table.Slot("SetScrollInfo"), original);
  EXPECT_EQ(other.table.Slot("SetScrollInfo"), original);  // another module's calls stay
  // The skinned window's bar: the system draws nothing, the non-client area is painted at once.
  using SetInfo = int (*)(HWND, int, const SCROLLINFO*, BOOL);
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 30};
  ncPaints = 0;
  skinned.Call<SetInfo>("SetScrollInfo")(w, SB_VERT, &info, TRUE);
  EXPECT_EQ(ncPaints, 1);
  Pump();
  EXPECT_EQ(ncPaints, 1);  // no system frame paint pending
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 30);
  // Without a redraw nothing is painted; a scroll-bar control's calls (SB_CTL) and another window's
  // go through unchanged.
  skinned.Call<SetInfo>("SetScrollInfo")(w, SB_VERT, &info, FALSE);
  EXPECT_EQ(ncPaints, 1);
  ncPaints = 0;
  skinned.Call<SetInfo>("SetScrollInfo")(plain, SB_VERT, &info, TRUE);
  EXPECT_EQ(ncPaints, 0);
  Pump();
  EXPECT_EQ(ncPaints, 1);  // the system's own frame paint
  // The tracking position of a drag.
  using GetInfo = BOOL (*)(HWND, int, SCROLLINFO*);
  KxSetScrollTrackPos(77);
  SCROLLINFO read{sizeof read, SIF_TRACKPOS};
  skinned.Call<GetInfo>("GetScrollInfo")(w, SB_VERT, &read);
  EXPECT_EQ(read.nTrackPos, 77);
  // Two bars on the window: the first going leaves the patches; the second takes them away.
  ASSERT_TRUE(second.Create(CRect(0, 222, 182, 240), CKxUIVirtualScrollBar::KIND_HORZ, CWnd::FromHandle(w)));
  EXPECT_EQ(KxSkinnedBarCount(w), 2);
  EXPECT_EQ(KxScrollPatchCount(skinned.handle), 1);  // one window
  first.Destroy();
  EXPECT_EQ(KxScrollPatchCount(skinned.handle), 1);
  EXPECT_NE(skinned.table.Slot("SetScrollInfo"), original);
  second.Destroy();
  EXPECT_EQ(KxScrollPatchCount(skinned.handle), 0);
  EXPECT_EQ(KxSkinnedBarCount(w), 0);
  EXPECT_EQ(skinned.table.Slot("SetScrollInfo"), original);
  DestroyWindow(w);
  DestroyWindow(plain);
}

TEST_F(UserTest, PatchingFollowsDependenciesOnceEach) {
  // A module that imports none of the four is remembered and never tried again.
  TestModule none({"GetDC"});
  HWND w = none.Window(WS_POPUP | WS_VSCROLL);
  {
    CKxUIVirtualScrollBar bar;
    ASSERT_TRUE(bar.Create(CRect(0, 0, 18, 100), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(w)));
    EXPECT_TRUE(KxIsUnpatchableModule(none.handle));
    EXPECT_EQ(KxScrollPatchCount(none.handle), 0);
  }
  DestroyWindow(w);
  // A module reached through another one's imports is patched, and unpatched with it.
  HMODULE dependency = jov::res::RegisterBuiltinModule(u"KxDependency.dll", {});
  HMODULE importer = jov::res::RegisterBuiltinModule(u"KxImporter.dll", {});
  ImportTable dependencyTable(dependency, kScrollCalls);
  ImportTable importerTable(importer, {"Anything"}, "KxDependency.dll");
  HWND u = WindowOf(importer, WS_POPUP | WS_VSCROLL);
  {
    CKxUIVirtualScrollBar bar;
    ASSERT_TRUE(bar.Create(CRect(0, 0, 18, 100), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(u)));
    EXPECT_TRUE(KxIsUnpatchableModule(importer));
    EXPECT_EQ(KxScrollPatchCount(dependency), 1);
  }
  EXPECT_EQ(KxScrollPatchCount(dependency), 0);
  DestroyWindow(u);
  // A cycle of imports ends: each module is visited once a walk.
  HMODULE top = jov::res::RegisterBuiltinModule(u"KxCycleA.dll", {});
  HMODULE cycle = jov::res::RegisterBuiltinModule(u"KxCycleB.dll", {});
  ImportTable topTable(top, {"Anything"}, "KxCycleB.dll");
  ImportTable cycleTable(cycle, {"Anything"}, "KxCycleA.dll");
  HWND v = WindowOf(top, WS_POPUP | WS_VSCROLL);
  CKxUIVirtualScrollBar bar;
  ASSERT_TRUE(bar.Create(CRect(0, 0, 18, 50), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(v)));
  EXPECT_TRUE(KxIsUnpatchableModule(top));
  EXPECT_TRUE(KxIsUnpatchableModule(cycle));
  bar.Destroy();
  DestroyWindow(v);
  // The patcher's own calls.
  EXPECT_EQ(CKxAPIHookHelper::GetImportedDescriptor(top, u"kxcycleb.DLL")->Name, std::string("KxCycleB.dll"));
  EXPECT_EQ(CKxAPIHookHelper::GetImportedDescriptor(top, u"USER32.dll"), nullptr);
  EXPECT_NE(CKxAPIHookHelper::GetImportedDescriptor(top, nullptr), nullptr);
  EXPECT_EQ(CKxAPIHookHelper::GetImportedDescriptor(nullptr, nullptr), nullptr);
  HMODULE modules[4] = {};
  EXPECT_EQ(CKxAPIHookHelper::GetDependModules(top, modules, 4), 1);
  EXPECT_EQ(modules[0], cycle);
  EXPECT_EQ(CKxAPIHookHelper::GetDependModules(top, modules, 0), 0);
  FARPROC old = nullptr;
  EXPECT_FALSE(CKxAPIHookHelper::HookAPIByName(top, u"KxCycleB.dll", u"Missing", nullptr, &old));
  EXPECT_FALSE(CKxAPIHookHelper::HookAPIByName(dependency, u"USER32.dll", u"setscrollpos", nullptr, &old));
}

// Thumbs: 0-99 with page 10 on a 200-pixel track, the smallest thumbs and the guarded ranges.
TEST(Thumbs, VirtualBarTable) {
  struct Case {
    int min, max;
    UINT page;
    int pos, offset, length;
  };
  for (Case c : {Case{0, 99, 10, 0, 0, 20}, Case{0, 99, 10, 90, 180, 20}, Case{0, 99, 10, 45, 90, 20},
                 Case{0, 9999, 10, 0, 0, 18},     // the smallest thumb
                 Case{0, -1, 0, 0, 0, 200},       // an empty range fills the track
                 Case{5, 2, 1, 5, 0, 200},        // a reversed one too
                 Case{0, 9, 20, 0, 0, 200},       // a page above the range
                 Case{0, 9, 10, 0, 0, 200}}) {    // a page of the whole range
    SCROLLINFO info{sizeof info, SIF_ALL, c.min, c.max, c.page, c.pos};
    int offset = -1, length = -1;
    CKxUIVirtualScrollBar::CalcThumb(info, c.pos, 200, &offset, &length);
    EXPECT_EQ(offset, c.offset) << c.min << ".." << c.max << " page " << c.page << " at " << c.pos;
    EXPECT_EQ(length, c.length) << c.min << ".." << c.max << " page " << c.page;
  }
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10};
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(info, 180, 200, 20), 90);  // dragged to the far end
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(info, 300, 200, 20), 90);
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(info, -5, 200, 20), 0);
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(info, 90, 200, 20), 45);
  SCROLLINFO reversed{sizeof reversed, SIF_ALL, 5, 2, 1};
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(reversed, 10, 200, 200), 5);
  SCROLLINFO whole{sizeof whole, SIF_ALL, 0, 9, 10};
  EXPECT_EQ(CKxUIVirtualScrollBar::PositionFromThumb(whole, 0, 200, 200), 0);
}

TEST(Thumbs, ControlTable) {
  struct Case {
    int min, max;
    UINT page;
    int length;
  };
  for (Case c : {Case{0, 99, 10, 20}, Case{0, 9999, 10, 14}, Case{0, 99, 1, 20}, Case{0, 500, 1, 20},
                 Case{0, -1, 5, 200}, Case{7, 3, 5, 200}, Case{0, 9, 50, 200}})
    EXPECT_EQ(CKxUIScrollBar::CalcBarSize(c.min, c.max, c.page, 200), c.length) << c.min << ".." << c.max << " page " << c.page;
}

// The grip of the smallest thumbs: the virtual bar's 18 pixels and the control's 14.
TEST_F(UserTest, SmallestThumbsKeepTheirGrip) {
  TestModule module(kScrollCalls);
  HWND w = module.Window(WS_POPUP | WS_VISIBLE | WS_VSCROLL);
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 9999, 10, 0};
  SetScrollInfo(w, SB_VERT, &info, FALSE);
  CKxUIVirtualScrollBar bar;
  ASSERT_TRUE(bar.Create(CRect(0, 0, 18, 236), CKxUIVirtualScrollBar::KIND_VERT, CWnd::FromHandle(w)));
  EXPECT_EQ(bar.GetThumbRect().Height(), 18);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap canvas;
  {
    CDC screen;
    screen.Attach(GetDC(nullptr));
    canvas.CreateCompatibleBitmap(&screen, 18, 236);
    ReleaseDC(nullptr, screen.Detach());
  }
  CBitmap* old = dc.SelectObject(&canvas);
  ASSERT_TRUE(bar.Draw(&dc));
  LoadSkinImages();
  // The grip is centred: from the thumb's middle less 5; its second row of the grip image.
  CBitmap& grip = VScrollBarParts[ScrollBarPartIndex(3, KX_DRAW_NORMAL)];
  EXPECT_EQ(dc.GetPixel(8, 18 + 9 - 5 + 2), BitmapPixel(HBITMAP(grip.m_hObject), 8, 2));
  dc.SelectObject(old);
  bar.Destroy();
  DestroyWindow(w);

  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 300, nullptr, nullptr));
  CKxUIScrollBar control;
  ASSERT_TRUE(control.Create(WS_CHILD | WS_VISIBLE | SBS_VERT, CRect(0, 0, 18, 234), &parent, 1));
  control.SetScrollSizes(10000, 10, 0);
  EXPECT_EQ(control.GetThumbLength(), 14);
  EXPECT_EQ(control.GetBarRect(), CRect(0, 17, 18, 31));
  Picture pic(control.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(pic.At(8, 17 + 2 + 2), BitmapPixel(HBITMAP(grip.m_hObject), 8, 2));
  // 0-99 with page 10: position 90 puts the thumb at the track's end less its length, plus one.
  control.SetScrollSizes(100, 10, 90);
  EXPECT_EQ(control.GetScrollLimit(), 90);
  EXPECT_EQ(control.GetBarRect(), CRect(0, 217 - 20 + 1, 18, 217 + 1));
  control.DestroyWindow();
  parent.DestroyWindow();
}

}  // namespace
