// The window hook chain: the order in which clients and the superclass procedure see a message, a
// client stopping it, a client leaving during WM_NCDESTROY, stale entries of destroyed windows, and
// messages sent across threads while the chain is busy.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "KxUIWindowHook.h"
#include "kx_fixture.h"

namespace {

std::vector<std::string> order;
tagKxuiWindowHookClient* clientA = nullptr;
tagKxuiWindowHookClient* clientB = nullptr;
UINT stopAt = 0;        // client A clears the continue flag on this message
UINT unhookAt = 0;      // client A unhooks itself on this message

void Note(const char* who, UINT message) {
  if (message == WM_USER || message == WM_NCDESTROY || message == WM_SETTEXT || message == WM_APP)
    order.push_back(std::string(who) + ":" + MessageName(message));
}

LRESULT ClientA(HWND, UINT message, WPARAM, LPARAM, int* go) {
  Note("A", message);
  if (message == stopAt) *go = 0;
  if (message == unhookAt) {
    CKxUIWindowHook::UnsubclassWindowEX(clientA);
    clientA = nullptr;
  }
  return 5;
}

LRESULT ClientB(HWND, UINT message, WPARAM, LPARAM, int*) {
  Note("B", message);
  return 6;
}

LRESULT Superclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Note("super", message);
  if (message == WM_USER) return 42;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class HookTest : public UserTest {
 protected:
  HWND Hooked() {
    HWND w = Make(WS_OVERLAPPEDWINDOW, u"");
    SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(&Superclass));
    clientA = CKxUIWindowHook::SubclassWindowEX(w, ClientA);
    clientB = CKxUIWindowHook::SubclassWindowEX(w, ClientB);
    EXPECT_NE(clientA, nullptr);
    EXPECT_NE(clientB, nullptr);
    order.clear();
    stopAt = unhookAt = 0;
    return w;
  }
};

TEST_F(HookTest, MessageOrderTable) {
  struct Case {
    const char* name;
    UINT stop, unhook, message;
    LRESULT result;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"two clients, then the superclass", 0, 0, WM_USER, 42, {"A:WM_USER", "B:WM_USER", "super:WM_USER"}},
      {"a client stops the message", WM_USER, 0, WM_USER, 5, {"A:WM_USER"}},
      {"a client leaves during WM_USER", 0, WM_USER, WM_USER, 42, {"A:WM_USER", "B:WM_USER", "super:WM_USER"}},
  };
  for (const Case& c : cases) {
    HWND w = Hooked();
    stopAt = c.stop;
    unhookAt = c.unhook;
    EXPECT_EQ(SendMessageW(w, c.message, 0, 0), c.result) << c.name;
    EXPECT_EQ(order, c.seen) << c.name;
    // Later messages: only the clients still registered.
    order.clear();
    stopAt = 0;
    SendMessageW(w, WM_USER, 0, 0);
    std::vector<std::string> again = {"B:WM_USER", "super:WM_USER"};
    if (clientA) again.insert(again.begin(), "A:WM_USER");
    EXPECT_EQ(order, again) << c.name;
    CKxUIWindowHook::UnsubclassWindowEX(clientA);
    CKxUIWindowHook::UnsubclassWindowEX(clientB);
    EXPECT_FALSE(CKxUIWindowHook::IsHooked(w));
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), LONG_PTR(&Superclass)) << c.name;
    DestroyWindow(w);
  }
}

TEST_F(HookTest, ClientLeavingOnNcDestroy) {
  HWND w = Hooked();
  unhookAt = WM_NCDESTROY;
  DestroyWindow(w);
  EXPECT_EQ(order, Names({"A:WM_NCDESTROY", "B:WM_NCDESTROY", "super:WM_NCDESTROY"}));
  EXPECT_TRUE(CKxUIWindowHook::IsHooked(w));  // B's registration is left for the garbage collection
  CKxUIWindowHook::UnsubclassWindowEX(clientB);
  EXPECT_FALSE(CKxUIWindowHook::IsHooked(w));

  // Both leave during the same dispatch: the superclass procedure is back and still gets the message.
  HWND v = Make(WS_OVERLAPPEDWINDOW, u"");
  SetWindowLongPtrW(v, GWLP_WNDPROC, LONG_PTR(&Superclass));
  auto leaver = [](HWND, UINT message, WPARAM, LPARAM, int*) -> LRESULT {
    Note("L", message);
    if (message == WM_NCDESTROY) {
      CKxUIWindowHook::UnsubclassWindowEX(clientA);
      CKxUIWindowHook::UnsubclassWindowEX(clientB);
    }
    return 0;
  };
  clientA = CKxUIWindowHook::SubclassWindowEX(v, ClientB);
  clientB = CKxUIWindowHook::SubclassWindowEX(v, leaver);
  order.clear();
  DestroyWindow(v);
  EXPECT_EQ(order, Names({"B:WM_NCDESTROY", "L:WM_NCDESTROY", "super:WM_NCDESTROY"}));
  EXPECT_FALSE(CKxUIWindowHook::IsHooked(v));
}

TEST_F(HookTest, StaleEntryOfADestroyedWindowIsCollected) {
  HWND w = Hooked();
  // Nobody unhooks: the window goes with its entry still in the map.
  DestroyWindow(w);
  EXPECT_TRUE(CKxUIWindowHook::IsHooked(w));
  HWND other = Make(WS_OVERLAPPEDWINDOW, u"");
  tagKxuiWindowHookClient* c = CKxUIWindowHook::SubclassWindowEX(other, ClientB);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(CKxUIWindowHook::IsHooked(w));
  // The collected tokens are gone; unsubclassing them afterwards does nothing.
  CKxUIWindowHook::UnsubclassWindowEX(clientA);
  CKxUIWindowHook::UnsubclassWindowEX(clientB);
  CKxUIWindowHook::UnsubclassWindowEX(nullptr);
  EXPECT_TRUE(CKxUIWindowHook::IsHooked(other));
  CKxUIWindowHook::UnsubclassWindowEX(c);
  DestroyWindow(other);
  // A handle that names no window cannot be hooked.
  EXPECT_EQ(CKxUIWindowHook::SubclassWindowEX(w, ClientA), nullptr);
}

TEST_F(HookTest, HookDataKeepsItsClientList) {
  CQyUIHookData data;
  tagKxuiWindowHookClient a{}, b{};
  EXPECT_EQ(data.AddHook(nullptr), 0);
  EXPECT_EQ(data.AddHook(&a), 1);
  EXPECT_EQ(data.AddHook(&b), 1);
  EXPECT_EQ(data.AddHook(&a), 1);
  EXPECT_EQ(data.GetHookCount(), 3);
  EXPECT_EQ(data.FindHook(&a), 0);
  EXPECT_EQ(data.GetHook(-1), nullptr);
  EXPECT_EQ(data.GetHook(3), nullptr);
  EXPECT_EQ(data.RemoveHook(3), 0);
  EXPECT_EQ(data.RemoveHook(0), 1);
  EXPECT_EQ(data.GetHook(0), &b);
  CQyUIHookData copy;
  copy = data;
  EXPECT_EQ(copy.GetHookCount(), 2);
  EXPECT_EQ(copy.FindHook(&a), 1);
}

// A worker thread's window, and the worker's own hooking, while the user-interface thread's hooked
// window waits for that window in the middle of a dispatch.
std::atomic<HWND> workerWindow{nullptr};
HWND uiWindow = nullptr;

LRESULT WorkerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    // The worker hooks and unhooks a window while the other thread's dispatch waits for it, and sets
    // that hooked window's text: a message sent back into the waiting thread.
    tagKxuiWindowHookClient* c = CKxUIWindowHook::SubclassWindowEX(uiWindow, ClientB);
    SetWindowTextW(uiWindow, u"from the worker");
    CKxUIWindowHook::UnsubclassWindowEX(c);
    return 7;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT AskTheWorker(HWND, UINT message, WPARAM, LPARAM, int* go) {
  Note("A", message);
  if (message != WM_APP) return 0;
  *go = 0;  // the worker's answer is the result
  return SendMessageW(workerWindow, WM_APP, 0, 0);
}

TEST_F(HookTest, MessagesAcrossThreadsDuringADispatch) {
  uiWindow = Make(WS_OVERLAPPEDWINDOW, u"");
  SetWindowLongPtrW(uiWindow, GWLP_WNDPROC, LONG_PTR(&Superclass));
  tagKxuiWindowHookClient* a = CKxUIWindowHook::SubclassWindowEX(uiWindow, AskTheWorker);
  std::promise<void> stop;
  std::thread worker([&, done = stop.get_future()]() mutable {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = WorkerProc;
    wc.lpszClassName = u"KxHookWorker";
    RegisterClassExW(&wc);
    workerWindow = CreateWindowExW(0, u"KxHookWorker", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    DestroyWindow(workerWindow);
  });
  while (!workerWindow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  order.clear();
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished) {
      std::fputs("the dispatch waited for ever\n", stderr);
      std::_Exit(1);
    }
  });
  EXPECT_EQ(SendMessageW(uiWindow, WM_APP, 0, 0), 7);
  finished = true;
  watchdog.join();
  // The worker's text reached the window through the chain while its dispatch was waiting.
  EXPECT_EQ(order, Names({"A:0x8000", "A:0x000C", "B:0x000C", "super:0x000C"}));
  WCHAR text[32] = {};
  GetWindowTextW(uiWindow, text, 32);
  EXPECT_EQ(std::u16string(text), u"from the worker");
  stop.set_value();
  worker.join();
  CKxUIWindowHook::UnsubclassWindowEX(a);
  DestroyWindow(uiWindow);
}

}  // namespace
