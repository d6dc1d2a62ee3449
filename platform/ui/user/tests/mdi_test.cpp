// The MDI client and its documents, the clipboard's text and dropped files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "user_fixture.h"

namespace {

LRESULT DocumentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  messageLog.Add(hwnd, message);
  return DefMDIChildProcW(hwnd, message, wParam, lParam);
}

TEST_F(UserTest, MdiDocumentsAreActivatedMaximisedAndClosed) {
  static bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = DocumentProc;
    wc.lpszClassName = u"UserTestDocument";
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"Frame");
  CLIENTCREATESTRUCT ccs{nullptr, 0xFF00};
  HWND client = CreateWindowExW(WS_EX_CLIENTEDGE, u"MDICLIENT", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                                10, 10, frame, nullptr, nullptr, &ccs);
  ASSERT_NE(client, nullptr);
  DefFrameProcW(frame, client, WM_SIZE, 0, 0);
  RECT fr, cr;
  GetClientRect(frame, &fr);
  GetWindowRect(client, &cr);
  EXPECT_EQ(cr.right - cr.left, fr.right);
  MDICREATESTRUCTW mcs{u"UserTestDocument", u"One", nullptr, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                       0, 0};
  HWND one = HWND(SendMessageW(client, WM_MDICREATE, 0, LPARAM(&mcs)));
  mcs.szTitle = u"Two";
  messageLog.Take();
  HWND two = HWND(SendMessageW(client, WM_MDICREATE, 0, LPARAM(&mcs)));
  ASSERT_TRUE(one && two);
  messageLog.Label(one, "one");
  BOOL maximized = TRUE;
  EXPECT_EQ(HWND(SendMessageW(client, WM_MDIGETACTIVE, 0, LPARAM(&maximized))), two);
  EXPECT_FALSE(maximized);
  EXPECT_EQ(GetDlgCtrlID(one), 0xFF00);
  messageLog.Take();
  SendMessageW(client, WM_MDIACTIVATE, WPARAM(one), 0);
  auto seen = messageLog.Take();
  // The one losing activation hears of it before the one gaining it.
  auto losing = std::find(seen.begin(), seen.end(), "WM_MDIACTIVATE");
  auto gaining = std::find(seen.begin(), seen.end(), "one:WM_MDIACTIVATE");
  ASSERT_NE(losing, seen.end());
  ASSERT_NE(gaining, seen.end());
  EXPECT_LT(losing, gaining);
  EXPECT_EQ(HWND(SendMessageW(client, WM_MDIGETACTIVE, 0, 0)), one);
  SendMessageW(client, WM_MDIMAXIMIZE, WPARAM(one), 0);
  EXPECT_TRUE(IsZoomed(one));
  // A maximised child's client fills the MDI client: caption and frame lie outside it, also after
  // the client changes size.
  auto expectFills = [&] {
    RECT area, placed;
    GetClientRect(client, &area);
    AdjustWindowRectEx(&area, DWORD(GetWindowLongW(one, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(one, GWL_EXSTYLE)));
    GetWindowRect(one, &placed);
    MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, area.left);
    EXPECT_EQ(placed.top, area.top);
    EXPECT_EQ(placed.right, area.right);
    EXPECT_EQ(placed.bottom, area.bottom);
    EXPECT_LT(area.top, area.left);  // the caption is above the client's top
  };
  expectFills();
  SetWindowPos(client, nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOMOVE);
  expectFills();
  SendMessageW(client, WM_MDIGETACTIVE, 0, LPARAM(&maximized));
  EXPECT_TRUE(maximized);
  SendMessageW(client, WM_MDIRESTORE, WPARAM(one), 0);
  EXPECT_FALSE(IsZoomed(one));
  SendMessageW(one, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(one));
  EXPECT_EQ(HWND(SendMessageW(client, WM_MDIGETACTIVE, 0, 0)), two);
  DestroyWindow(frame);
}

TEST_F(UserTest, ClipboardTextAndDroppedFiles) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::u16string text = u"Cartridge 42";
  HANDLE block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  EXPECT_TRUE(CloseClipboard());
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), text);
  GlobalUnlock(got);
  CloseClipboard();
  EXPECT_FALSE(CloseClipboard());

  HWND w = Make(WS_POPUP, nullptr);
  HWND child = Make(WS_CHILD, nullptr, w);
  EXPECT_FALSE(jov::user::DropFiles(child, {u"C:\\data\\a.iso"}, {1, 1}));  // nobody accepts files yet
  DragAcceptFiles(w, TRUE);
  EXPECT_TRUE(jov::user::DropFiles(child, {u"C:\\data\\a.iso", u"C:\\b.txt"}, {1, 1}));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_DROPFILES, WM_DROPFILES, PM_REMOVE));
  HDROP drop = HDROP(msg.wParam);
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  WCHAR name[64];
  EXPECT_EQ(DragQueryFileW(drop, 1, name, 64), 8u);
  EXPECT_EQ(std::u16string(name), u"C:\\b.txt");
  DragFinish(drop);
  DestroyWindow(w);
}

}  // namespace

namespace {

TEST_F(UserTest, SessionAndVolumeChangesReachTheWindows) {
  HWND mine = Make(WS_POPUP, nullptr), all = Make(WS_POPUP, nullptr);
  messageLog.Label(mine, "mine");
  messageLog.Label(all, "all");
  ASSERT_TRUE(WTSRegisterSessionNotification(mine, NOTIFY_FOR_THIS_SESSION));
  ASSERT_TRUE(WTSRegisterSessionNotification(all, NOTIFY_FOR_ALL_SESSIONS));
  jov::user::SessionChanged(WTS_SESSION_LOCK, 3, 2);  // another session: only the window for all hears
  jov::user::SessionChanged(WTS_SESSION_UNLOCK, 2, 2);
  messageLog.Take();
  MSG msg;
  std::vector<std::pair<HWND, WPARAM>> got;
  while (PeekMessageW(&msg, nullptr, WM_WTSSESSION_CHANGE, WM_WTSSESSION_CHANGE, PM_REMOVE))
    got.emplace_back(msg.hwnd, msg.wParam);
  EXPECT_EQ(got, (std::vector<std::pair<HWND, WPARAM>>{{all, WTS_SESSION_LOCK}, {mine, WTS_SESSION_UNLOCK},
                                                       {all, WTS_SESSION_UNLOCK}}));
  // The own session's logoff ends the session for every top-level window.
  jov::user::SessionChanged(WTS_SESSION_LOGOFF, 2, 2);
  auto seen = messageLog.Take();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "mine:0x0016"), seen.end());  // WM_ENDSESSION
  Pump();
  jov::user::VolumeChanged(DBT_DEVICEARRIVAL, 1u << 4);
  seen = messageLog.Take();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "all:0x0219"), 1);  // WM_DEVICECHANGE
  EXPECT_TRUE(WTSUnRegisterSessionNotification(mine));
  EXPECT_FALSE(WTSUnRegisterSessionNotification(mine));
  DestroyWindow(mine);
  DestroyWindow(all);
}

}  // namespace
