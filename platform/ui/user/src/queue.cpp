// Per-thread message queues: sent messages across threads, posted messages, input, WM_PAINT and
// WM_TIMER made when the queue is otherwise empty, WM_QUIT; thread hooks; focus, activation and capture.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <thread>

#include "base/status.h"
#include "win32/process.h"
#include "win32/synch.h"
#include "wm.h"

namespace jov::user {

namespace {

using Clock = std::chrono::steady_clock;

DWORD Now() {
  return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

bool IsGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

}  // namespace

Queue& MyQueue() {
  thread_local std::shared_ptr<Queue> mine;
  if (mine) return *mine;
  std::lock_guard lock(S().lock);
  DWORD id = GetCurrentThreadId();
  auto& slot = S().queues[id];
  if (!slot) {
    slot = std::make_shared<Queue>();
    slot->thread = id;
    slot->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  mine = slot;
  return *mine;
}

std::shared_ptr<Queue> QueueOf(DWORD thread) {
  auto it = S().queues.find(thread);
  return it == S().queues.end() ? nullptr : it->second;
}

void Wake(Queue& q, DWORD bits) {
  q.changed |= bits;
  SetEvent(q.wake);
  // Qt's loop is woken only from another thread: the queue's own thread is not waiting in it.
  if (auto* app = QCoreApplication::instance(); app && q.idle && q.thread != GetCurrentThreadId())
    if (auto* d = QAbstractEventDispatcher::instance(app->thread())) d->wakeUp();
}

bool HasHooks(int type) {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  for (auto& h : q.hooks)
    if (h->type == type && !h->removed) return true;
  return false;
}

namespace {

// The hooks a call runs (a snapshot: a hook removed meanwhile is skipped).
thread_local std::vector<std::shared_ptr<Hook>>* chain = nullptr;
thread_local size_t chainAt = 0;

LRESULT RunChain(std::vector<std::shared_ptr<Hook>>& hooks, size_t from, int code, WPARAM wParam, LPARAM lParam) {
  for (size_t i = from; i < hooks.size(); ++i) {
    if (hooks[i]->removed) continue;
    auto* savedChain = chain;
    size_t savedAt = chainAt;
    chain = &hooks;
    chainAt = i + 1;
    LRESULT r = hooks[i]->proc(code, wParam, lParam);
    chain = savedChain;
    chainAt = savedAt;
    return r;
  }
  return 0;
}

}  // namespace

LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam) {
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    Queue& q = MyQueue();
    std::lock_guard lock(S().lock);
    for (auto& h : q.hooks)
      if (h->type == type && !h->removed) hooks.push_back(h);
  }
  return RunChain(hooks, 0, code, wParam, lParam);
}

namespace {

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  if (HasHooks(WH_CALLWNDPROC)) {
    CWPSTRUCT cwp{lParam, wParam, message, hwnd};
    CallHooks(WH_CALLWNDPROC, HC_ACTION, 0, LPARAM(&cwp));
  }
  Queue& q = MyQueue();
  ++q.sendDepth;
  LRESULT r = proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
  --q.sendDepth;
  return r;
}

// Runs the messages other threads sent to this one. Returns whether it ran any.
bool RunSent(Queue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard lock(S().lock);
      if (q.sent.empty()) break;
      m = q.sent.front();
      q.sent.pop_front();
    }
    any = true;
    LRESULT r = 0;
    if (m->task) m->task();
    else r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
    std::lock_guard lock(S().lock);
    m->result = r;
    m->done = true;
    if (!m->notify)
      if (auto sender = QueueOf(m->sender)) Wake(*sender, QS_SENDMESSAGE);
  }
  return any;
}

}  // namespace

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (w->thread == GetCurrentThreadId()) target = nullptr;
    else target = QueueOf(w->thread);
    if (w->thread != GetCurrentThreadId() && !target) return 0;
  }
  if (!target) return CallProc(hwnd, message, wParam, lParam);
  // Another thread's window: the message waits in its queue; meanwhile this thread answers what
  // others send to it, so two threads sending to each other do not lock up.
  Queue& mine = MyQueue();
  auto m = std::make_shared<SentMessage>();
  *m = {hwnd, message, wParam, lParam, 0, false, false, mine.thread};
  {
    std::lock_guard lock(S().lock);
    target->sent.push_back(m);
    Wake(*target, QS_SENDMESSAGE);
  }
  for (;;) {
    RunSent(mine);
    {
      std::lock_guard lock(S().lock);
      if (m->done) return m->result;
      if (!IsWindow(hwnd)) return 0;
      ResetEvent(mine.wake);
      if (!mine.sent.empty() || m->done) {
        SetEvent(mine.wake);
        continue;
      }
    }
    WaitForSingleObject(mine.wake, 100);
  }
}

namespace {

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && hwnd != reinterpret_cast<HWND>(LONG_PTR(-1)) && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd)) return false;
  if (hwnd == reinterpret_cast<HWND>(LONG_PTR(-1)) && m.hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

MSG Make(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{hwnd, message, wParam, lParam, Now(), S().cursor};
  return m;
}

// Takes the next message for GetMessage/PeekMessage without waiting. Sent messages run first.
bool Take(Queue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  RunSent(q);
  // Raw mouse events that make no message (none under the pointer) do not end the search.
  auto inputEmpty = [&q] {
    std::lock_guard lock(S().lock);
    return q.input.empty();
  };
  while (inputEmpty() && RouteMouse(q)) {
  }
  std::unique_lock lock(S().lock);
  q.changed = 0;
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, hwnd, lo, hi)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!Matches(it->msg, hwnd, lo, hi)) continue;
    *out = it->msg;
    if (remove) {
      q.keys = it->keys;
      q.tookInput = true;
      q.input.erase(it);
    }
    return true;
  }
  if (q.quit && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *out = Make(nullptr, WM_QUIT, WPARAM(q.quitCode), 0);
    if (remove) q.quit = false;
    return true;
  }
  if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
    if (HWND p = NextPaintWindow(q.thread); p && (!hwnd || hwnd == p || IsChild(hwnd, p))) {
      *out = Make(p, WM_PAINT, 0, 0);
      return true;
    }
  }
  if ((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi)) {
    auto now = Clock::now();
    for (Timer& t : q.timers) {
      if (t.due > now) continue;
      if (hwnd && t.hwnd != hwnd && !IsChild(hwnd, t.hwnd)) continue;
      *out = Make(t.hwnd, WM_TIMER, t.id, LPARAM(t.proc));
      if (remove) t.due = now + std::chrono::milliseconds(t.elapse);
      return true;
    }
  }
  return false;
}

// Waits until something may have arrived (or until the next timer is due, or `timeout` elapsed).
// The thread of the Qt application turns Qt's events (input to its windows) meanwhile.
// Lets Qt deliver its events (window-system input, expose) into the queues. Asking Qt costs a system call,
// so a busy loop asks at most once a millisecond; `force` asks anyway, before a caller reports an empty
// queue or waits. Returns whether the queue holds all that Qt had (always, off Qt's thread).
bool PumpQt(bool force) {
  if (!IsGuiThread()) return true;
  thread_local Clock::time_point last{};
  const auto now = Clock::now();
  if (!force && now - last < std::chrono::milliseconds(1)) return false;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  last = now;
  return true;
}

void WaitForMore(Queue& q, DWORD timeout) {
  DWORD wait = timeout;
  {
    std::lock_guard lock(S().lock);
    auto now = Clock::now();
    for (const Timer& t : q.timers) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
      wait = std::min<DWORD>(wait, DWORD(std::max<long long>(0, ms)));
    }
    if (q.changed) return;
  }
  if (IsGuiThread()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    PresentAll();
    std::lock_guard lock(S().lock);
    if (q.changed) return;
  }
  WaitForSingleObject(q.wake, IsGuiThread() ? std::min<DWORD>(wait, 10) : wait);
}

}  // namespace

}  // namespace jov::user

using namespace jov::user;

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    std::vector<HWND> all;
    {
      std::lock_guard lock(S().lock);
      all = S().topLevels;
    }
    for (HWND h : all) Send(h, message, wParam, lParam);
    return 0;
  }
  {
    std::lock_guard lock(S().lock);
    if (!Find(hwnd)) return 0;
  }
  return Send(hwnd, message, wParam, lParam);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT, ULONG_PTR* result) {
  if (!IsWindow(hwnd)) return 0;
  LRESULT r = Send(hwnd, message, wParam, lParam);
  if (result) *result = ULONG_PTR(r);
  return 1;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      target = QueueOf(w->thread);
      if (!target) return FALSE;
      auto m = std::make_shared<SentMessage>();
      *m = {hwnd, message, wParam, lParam, 0, false, true, GetCurrentThreadId()};
      target->sent.push_back(m);
      Wake(*target, QS_SENDMESSAGE);
      return TRUE;
    }
  }
  Send(hwnd, message, wParam, lParam);
  return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (BOOL posted; ForeignPost(hwnd, message, wParam, lParam, &posted)) return posted;
  std::lock_guard lock(S().lock);
  if (!hwnd) {
    MyQueue().posted.push_back(Make(nullptr, message, wParam, lParam));
    Wake(MyQueue(), QS_POSTMESSAGE);
    return TRUE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (HWND t : S().topLevels)
      if (Window* w = Find(t))
        if (auto q = QueueOf(w->thread)) {
          q->posted.push_back(Make(t, message, wParam, lParam));
          Wake(*q, QS_POSTMESSAGE);
        }
    return TRUE;
  }
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  auto q = QueueOf(w->thread);
  if (!q) return FALSE;
  q->posted.push_back(Make(hwnd, message, wParam, lParam));
  Wake(*q, QS_POSTMESSAGE);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(S().lock);
  auto q = QueueOf(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  q->posted.push_back(Make(nullptr, message, wParam, lParam));
  Wake(*q, QS_POSTMESSAGE);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  q.quit = true;
  q.quitCode = exitCode;
  Wake(q, QS_POSTMESSAGE);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  Queue& q = MyQueue();
  const bool pumped = PumpQt(false);
  MSG m;
  bool got = Take(q, &m, hwnd, filterMin, filterMax, remove & PM_REMOVE);
  if (!got && !pumped) {
    PumpQt(true);
    got = Take(q, &m, hwnd, filterMin, filterMax, remove & PM_REMOVE);
  }
  if (!got) {
    std::lock_guard lock(S().lock);
    q.idle = true;
    return FALSE;
  }
  if (msg) *msg = m;
  q.last = m;
  if ((remove & PM_REMOVE) && HasHooks(WH_GETMESSAGE)) CallHooks(WH_GETMESSAGE, HC_ACTION, PM_REMOVE, LPARAM(msg));
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(LONG_PTR(-1)) && !IsWindow(hwnd)) return -1;
  Queue& q = MyQueue();
  for (bool pumped = PumpQt(false);; pumped = PumpQt(true)) {
    if (Take(q, msg, hwnd, filterMin, filterMax, true)) break;
    if (!pumped) continue;  // Qt's events not looked at yet: look before waiting
    {
      std::lock_guard lock(S().lock);
      q.idle = true;
      ResetEvent(q.wake);
      // Take looked at everything: only what arrived since (or a message sent meanwhile) is new.
      if (!q.sent.empty() || q.changed) continue;
    }
    WaitForMore(q, INFINITE);
  }
  q.idle = false;
  q.last = *msg;
  if (HasHooks(WH_GETMESSAGE)) CallHooks(WH_GETMESSAGE, HC_ACTION, PM_REMOVE, LPARAM(msg));
  return msg->message != WM_QUIT;
}

BOOL WaitMessage() {
  Queue& q = MyQueue();
  MSG m;
  if (Take(q, &m, nullptr, 0, 0, false)) return TRUE;
  WaitForMore(q, INFINITE);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, UINT_PTR(msg->wParam), Now());
    return 0;
  }
  if (!msg->hwnd) return 0;
  WNDPROC proc;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(msg->hwnd);
    if (!w) return 0;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    proc = w->proc;
  }
  LRESULT r = CallWindowProcW(proc ? proc : DefWindowProcW, msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) {
    // A window that did not paint is validated, so that WM_PAINT does not come again and again.
    std::lock_guard lock(S().lock);
    if (Window* w = Find(msg->hwnd)) {
      w->internalPaint = false;
    }
  }
  return r;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UINT vk = UINT(msg->wParam);
  WCHAR ch = 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // The characters of a US keyboard: unshifted and shifted.
  static const std::pair<UINT, const char16_t*> others[] = {
      {VK_OEM_1, u";:"}, {VK_OEM_PLUS, u"=+"}, {VK_OEM_COMMA, u",<"}, {VK_OEM_MINUS, u"-_"},
      {VK_OEM_PERIOD, u".>"}, {VK_OEM_2, u"/?"}, {VK_OEM_3, u"`~"}, {VK_OEM_4, u"[{"},
      {VK_OEM_5, u"\\|"}, {VK_OEM_6, u"]}"}, {VK_OEM_7, u"'\""}};
  if (vk >= 'A' && vk <= 'Z') ch = shift ? WCHAR(vk) : WCHAR(vk + 32);
  else if (vk >= '0' && vk <= '9') ch = shift ? u")!@#$%^&*("[vk - '0'] : WCHAR(vk);
  for (const auto& [key, pair] : others)
    if (vk == key) ch = pair[shift ? 1 : 0];
  else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_TAB || vk == VK_BACK || vk == VK_ESCAPE) ch = WCHAR(vk);
  if (GetKeyState(VK_CONTROL) < 0 && vk >= 'A' && vk <= 'Z') ch = WCHAR(vk - 'A' + 1);
  if (!ch) return FALSE;
  std::lock_guard lock(S().lock);
  Queue& q = MyQueue();
  q.posted.push_front(Make(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, msg->lParam));
  return TRUE;
}

BOOL InSendMessage() { return MyQueue().sendDepth > 0; }
BOOL ReplyMessage(LRESULT) { return FALSE; }

DWORD GetMessagePos() {
  const MSG& m = MyQueue().last;
  return DWORD(MAKELPARAM(m.pt.x, m.pt.y));
}

LONG GetMessageTime() { return LONG(MyQueue().last.time); }

DWORD GetQueueStatus(UINT flags) {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  DWORD now = 0;
  if (!q.posted.empty() || q.quit) now |= QS_POSTMESSAGE;
  if (!q.sent.empty()) now |= QS_SENDMESSAGE;
  if (!q.input.empty()) now |= QS_INPUT;
  if (NextPaintWindow(q.thread)) now |= QS_PAINT;
  for (const Timer& t : q.timers)
    if (t.due <= std::chrono::steady_clock::now()) now |= QS_TIMER;
  DWORD changed = q.changed;
  q.changed = 0;
  return ((changed & flags) << 16) | (now & flags);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  Queue& q = MyQueue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (count) {
      DWORD r = WaitForMultipleObjects(count, handles, waitAll, 0);
      if (r != WAIT_TIMEOUT) return r;
    }
    {
      std::lock_guard lock(S().lock);
      DWORD pending = q.changed;
      if (!q.sent.empty()) pending |= QS_SENDMESSAGE;
      for (const Timer& t : q.timers)
        if (t.due <= std::chrono::steady_clock::now()) pending |= QS_TIMER;
      if (NextPaintWindow(q.thread)) pending |= QS_PAINT;
      if (pending & wakeMask) return WAIT_OBJECT_0 + count;
      ResetEvent(q.wake);
    }
    if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    // Wait on the handles and the queue together.
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(q.wake);
    DWORD slice = 10;
    if (IsGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    DWORD r = WaitForMultipleObjects(DWORD(all.size()), all.data(), FALSE, slice);
    if (r < WAIT_OBJECT_0 + count && !waitAll) return r;
    if (r == WAIT_FAILED) return r;
  }
}

DWORD WaitForInputIdle(HANDLE process, DWORD) {
  // A started program is a process of its own with no queue this window manager sees, which
  // Windows answers at once; a handle that names no process fails.
  DWORD code;
  if (!process || !GetExitCodeProcess(process, &code)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return 0;
}

// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::lock_guard lock(S().lock);
  Queue* q = &MyQueue();
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else {
    // A timer without a window gets an id of its own.
    static UINT_PTR next = 0x7FF0;
    id = ++next;
  }
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  for (Timer& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(elapse);
      return hwnd ? 1 : id;
    }
  q->timers.push_back({hwnd, id, elapse, proc, std::chrono::steady_clock::now() + std::chrono::milliseconds(elapse)});
  Wake(*q, QS_TIMER);
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(S().lock);
  Queue& q = MyQueue();
  auto n = std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (!n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::erase_if(q.posted, [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; });
  return TRUE;
}

// Hooks.

HHOOK SetWindowsHookExW(int type, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (!proc || (type != WH_CALLWNDPROC && type != WH_CBT && type != WH_MSGFILTER && type != WH_GETMESSAGE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (threadId && threadId != GetCurrentThreadId()) {
    // Thread hooks of this process run on their own thread; only the calling thread is supported.
    std::lock_guard lock(S().lock);
    if (!QueueOf(threadId)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  std::lock_guard lock(S().lock);
  auto q = threadId ? QueueOf(threadId) : nullptr;
  Queue& target = q ? *q : MyQueue();
  auto h = std::make_shared<Hook>();
  h->handle = reinterpret_cast<HHOOK>(S().nextHook);
  S().nextHook += 4;
  h->type = type;
  h->proc = proc;
  target.hooks.insert(target.hooks.begin(), h);
  return h->handle;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  if (!chain) return 0;
  return RunChain(*chain, chainAt, code, wParam, lParam);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard lock(S().lock);
  for (auto& [t, q] : S().queues)
    for (auto it = q->hooks.begin(); it != q->hooks.end(); ++it)
      if ((*it)->handle == hook) {
        (*it)->removed = true;
        q->hooks.erase(it);
        return TRUE;
      }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return FALSE;
}

// Focus, activation and capture (per thread, as Windows keeps them).

HWND GetFocus() {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  return q.focus;
}

HWND SetFocus(HWND hwnd) {
  Queue& q = MyQueue();
  HWND old;
  {
    std::lock_guard lock(S().lock);
    old = q.focus;
    if (hwnd) {
      Window* w = Find(hwnd);
      if (!w) return nullptr;
      if (w->thread != q.thread) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (w->style & WS_DISABLED) return nullptr;
    }
    if (old == hwnd) return old;
  }
  if (HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_SETFOCUS, WPARAM(hwnd), LPARAM(old))) return nullptr;
  if (hwnd) {
    // The top-level window of the new focus becomes active first.
    HWND top = GetAncestor(hwnd, GA_ROOT);
    if (top && top != GetActiveWindow()) SetActiveWindow(top);
  }
  {
    std::lock_guard lock(S().lock);
    q.focus = hwnd;
  }
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, WPARAM(hwnd), 0);
  if (hwnd && IsWindow(hwnd) && GetFocus() == hwnd) Send(hwnd, WM_SETFOCUS, WPARAM(old), 0);
  return old;
}

HWND GetActiveWindow() {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  return q.active;
}

HWND SetActiveWindow(HWND hwnd) {
  Queue& q = MyQueue();
  HWND old;
  {
    std::lock_guard lock(S().lock);
    old = q.active;
    if (hwnd) {
      Window* w = Find(hwnd);
      if (!w) return nullptr;
      w = TopLevelOf(w);
      hwnd = w->handle;
      if (w->thread != q.thread) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
  }
  if (old == hwnd) {
    // The active window activated again takes back the foreground another process had.
    if (hwnd) TookActivation(hwnd);
    return old;
  }
  if (hwnd && HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_ACTIVATE, WPARAM(hwnd), 0)) return nullptr;
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), LPARAM(hwnd));
  }
  bool appChange;
  {
    std::lock_guard lock(S().lock);
    q.active = hwnd;
    appChange = !S().foreground || !old;
    if (hwnd) {
      S().foreground = hwnd;
      auto& list = S().topLevels;
      std::erase(list, hwnd);
      list.insert(list.begin(), hwnd);
    }
  }
  if (hwnd) TookActivation(hwnd);
  if (hwnd && IsWindow(hwnd)) {
    if (appChange && !old) Send(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hwnd)), LPARAM(old));
  } else if (!hwnd && old) {
    HWND focus = GetFocus();
    if (focus) {
      {
        std::lock_guard lock(S().lock);
        q.focus = nullptr;
      }
      Send(focus, WM_KILLFOCUS, 0, 0);
    }
  }
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (BOOL done; ForeignForeground(hwnd, &done)) return done;
  if (!IsWindow(hwnd)) return FALSE;
  DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (thread == GetCurrentThreadId()) return SetActiveWindow(hwnd) != nullptr || GetActiveWindow() == GetAncestor(hwnd, GA_ROOT);
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  TookActivation(top);
  std::lock_guard lock(S().lock);
  S().foreground = top;
  return TRUE;
}

HWND GetForegroundWindow() {
  if (HWND machine; MachineForeground(&machine)) return machine;
  std::lock_guard lock(S().lock);
  return S().foreground;
}

BOOL AllowSetForegroundWindow(DWORD processId) {
  if (AllowForeground(processId)) return TRUE;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL LockSetForegroundWindow(UINT code) {
  if (code != LSFW_LOCK && code != LSFW_UNLOCK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (LockForeground(code == LSFW_LOCK)) return TRUE;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Input stays per thread; attaching only checks that both threads have queues, on this process or on
// another of the machine.
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL) {
  auto hasQueue = [](DWORD thread) {
    {
      std::lock_guard lock(S().lock);
      if (QueueOf(thread)) return true;
    }
    bool exists = false;
    return ForeignThread(thread, &exists) && exists;
  };
  if (attach == attachTo || !hasQueue(attach) || !hasQueue(attachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
}

HWND GetCapture() {
  Queue& q = MyQueue();
  std::lock_guard lock(S().lock);
  return q.capture;
}

HWND SetCapture(HWND hwnd) {
  Queue& q = MyQueue();
  HWND old;
  {
    std::lock_guard lock(S().lock);
    if (!Find(hwnd)) return nullptr;
    old = q.capture;
    q.capture = hwnd;
  }
  if (old && old != hwnd && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, LPARAM(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  Queue& q = MyQueue();
  HWND old;
  {
    std::lock_guard lock(S().lock);
    old = q.capture;
    q.capture = nullptr;
  }
  if (old && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}
