// Message queues: posting and getting, sending across threads, timers, quitting, hooks and input.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/status.h"
#include "user_fixture.h"
#include "win32/synch.h"

namespace {

TEST_F(UserTest, PostedMessagesComeInOrderAndQuitEndsTheLoop) {
  HWND w = Make(WS_POPUP, nullptr);
  PostMessageW(w, WM_USER + 1, 1, 0);
  PostMessageW(w, WM_USER + 2, 2, 0);
  PostQuitMessage(7);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  // A filtered peek takes the later message first.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 1u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST_F(UserTest, SendMessageToAnotherThreadRunsThereAndAnswers) {
  std::atomic<HWND> other{nullptr};
  std::atomic<DWORD> ranOn{0};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    HWND w = CreateWindowExW(0, kClass, nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_USER + 5) return LRESULT(GetCurrentThreadId()) + LRESULT(wp);
      if (m == WM_CLOSE) {
        DestroyWindow(h);
        PostQuitMessage(0);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    }));
    other = w;
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  WaitForSingleObject(ready, INFINITE);
  const DWORD thread = GetWindowThreadProcessId(other, nullptr);
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_EQ(SendMessageW(other, WM_USER + 5, 3, 0), LRESULT(thread) + 3);
  // A notification does not wait; a sent message after it is answered after it ran.
  EXPECT_TRUE(SendNotifyMessageW(other, WM_USER + 5, 0, 0));
  EXPECT_EQ(SendMessageW(other, WM_USER + 5, 1, 0), LRESULT(thread) + 1);
  SendMessageW(other, WM_CLOSE, 0, 0);
  t.join();
  EXPECT_FALSE(IsWindow(other));
  (void)ranOn;
  CloseHandle(ready);
}

TEST_F(UserTest, TimersComeWhenTheQueueIsEmptyAndStopWhenKilled) {
  HWND w = Make(WS_POPUP, nullptr);
  ASSERT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
  PostMessageW(w, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER);  // posted messages come before the timer
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_FALSE(KillTimer(w, 5));
  static std::atomic<int> calls{0};
  UINT_PTR id = SetTimer(nullptr, 0, 10, +[](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  while (calls == 0 && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(calls, 1);
  KillTimer(nullptr, id);
  DestroyWindow(w);
}

TEST_F(UserTest, MsgWaitReturnsForAHandleOrAMessage) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  HWND w = Make(WS_POPUP, nullptr);
  PostMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  Pump();
  DestroyWindow(w);
  CloseHandle(event);
}

namespace hooks {
std::vector<std::string>* seen;
HHOOK first, second;
LRESULT CALLBACK_First(int code, WPARAM w, LPARAM l) {
  auto* cwp = reinterpret_cast<CWPSTRUCT*>(l);
  if (cwp->message == WM_USER) seen->push_back("first");
  return CallNextHookEx(first, code, w, l);
}
LRESULT CALLBACK_Second(int code, WPARAM w, LPARAM l) {
  auto* cwp = reinterpret_cast<CWPSTRUCT*>(l);
  if (cwp->message == WM_USER) seen->push_back("second");
  return CallNextHookEx(second, code, w, l);
}
}  // namespace hooks

TEST_F(UserTest, HooksRunNewestFirstAndSeeCreation) {
  std::vector<std::string> seen;
  hooks::seen = &seen;
  hooks::first = SetWindowsHookExW(WH_CALLWNDPROC, hooks::CALLBACK_First, nullptr, GetCurrentThreadId());
  hooks::second = SetWindowsHookExW(WH_CALLWNDPROC, hooks::CALLBACK_Second, nullptr, GetCurrentThreadId());
  HWND w = Make(WS_POPUP, nullptr);
  messageLog.Take();
  SendMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(messageLog.Take(), Names({"WM_USER"}));  // the hooks ran before the procedure
  EXPECT_TRUE(UnhookWindowsHookEx(hooks::second));
  EXPECT_FALSE(UnhookWindowsHookEx(hooks::second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
  UnhookWindowsHookEx(hooks::first);
  // A CBT hook hears of creation before any message and can refuse it.
  static std::vector<std::string>* cbt;
  cbt = &seen;
  seen.clear();
  HHOOK h = SetWindowsHookExW(
      WH_CBT,
      +[](int code, WPARAM, LPARAM l) -> LRESULT {
        if (code != HCBT_CREATEWND) return 0;
        auto* c = reinterpret_cast<CBT_CREATEWNDW*>(l);
        cbt->push_back(c->lpcs->lpszName ? "create" : "refuse");
        return c->lpcs->lpszName ? 0 : 1;
      },
      nullptr, GetCurrentThreadId());
  messageLog.Take();
  HWND named = Make(WS_POPUP, u"named");
  EXPECT_EQ(messageLog.Take().front(), "WM_GETMINMAXINFO");
  EXPECT_EQ(CreateWindowExW(0, kClass, nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(messageLog.Take(), Names({}));
  EXPECT_EQ(seen, (std::vector<std::string>{"create", "refuse"}));
  UnhookWindowsHookEx(h);
  DestroyWindow(named);
  DestroyWindow(w);
}

TEST_F(UserTest, InputFocusCaptureAndHover) {
  HWND top = CreateWindowExW(0, kClass, nullptr, WS_POPUP | WS_VISIBLE, 200, 200, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, HMENU(1), nullptr, nullptr);
  messageLog.Label(top, "top");
  messageLog.Label(child, "child");
  messageLog.Take();
  SetFocus(child);
  EXPECT_EQ(messageLog.Take(), Names({"top:WM_KILLFOCUS", "child:WM_SETFOCUS"}));
  EXPECT_EQ(GetFocus(), child);
  // A move over the child, a hover after TrackMouseEvent, and a leave when the pointer goes.
  TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER | TME_LEAVE, child, 1};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = (220 * 65536 + 1919) / 1920;
  in.mi.dy = (220 * 65536 + 1079) / 1080;
  EXPECT_EQ(SendInput(1, &in, sizeof in), 1u);
  in.mi.dx = (300 * 65536 + 1919) / 1920;
  SendInput(1, &in, sizeof in);
  Pump();
  EXPECT_EQ(messageLog.Take(), Names({"child:WM_MOUSEMOVE", "child:WM_MOUSEHOVER", "child:WM_MOUSELEAVE", "top:WM_MOUSEMOVE"}));
  // Capture sends what comes next to the capturing window, wherever the pointer is.
  SetCapture(child);
  in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  SendInput(1, &in, sizeof in);
  in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof in);
  Pump();
  EXPECT_EQ(messageLog.Take(), Names({"child:WM_LBUTTONDOWN", "child:WM_LBUTTONUP"}));
  ReleaseCapture();
  EXPECT_EQ(messageLog.Take(), Names({"child:WM_CAPTURECHANGED"}));
  // Keys go to the focus; Alt makes them system keys with the context bit.
  INPUT keys[3]{};
  keys[0].type = keys[1].type = keys[2].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_MENU;
  keys[1].ki.wVk = 'X';
  keys[2].ki.wVk = VK_MENU;
  keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(3, keys, sizeof(INPUT));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_SYSKEYDOWN);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_SYSKEYDOWN);
  EXPECT_EQ(msg.wParam, WPARAM('X'));
  EXPECT_TRUE(msg.lParam & (1 << 29));
  EXPECT_EQ(msg.hwnd, child);
  Pump();
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  DestroyWindow(top);
}

}  // namespace
