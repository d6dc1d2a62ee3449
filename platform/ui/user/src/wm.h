// The window manager's state: classes, windows and the threads' queues, under one lock that is never
// held while a window procedure or a hook runs.
#pragma once

#include <QRegion>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/gdi_surface.h"
#include "ui/user.h"

namespace jov::user {

struct Class {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  LPCWSTR menuName = nullptr;
  std::u16string menuNameText;
  std::vector<BYTE> extra;
};

struct ScrollBar {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  int track = 0;
  UINT arrows = ESB_ENABLE_BOTH;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<Class> cls;
  DWORD thread = 0;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  std::u16string text;
  HWND parent = nullptr;  // null for a top-level window
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order, top first
  RECT rect{};                 // window rectangle, in the parent's client coordinates (screen for top level)
  RECT client{};               // client rectangle, same coordinates
  HMENU menu = nullptr;        // menu bar of a top-level window
  HMENU sysMenu = nullptr;
  bool needSize = false;
  bool destroying = false;
  bool destroyed = false;
  // Painting: the invalid part of the client area (client coordinates).
  QRegion update;
  bool erase = false;
  bool frame = false;
  bool internalPaint = false;
  bool painting = false;
  bool captionActive = false;  // the caption's look, as the last WM_NCACTIVATE that reached DefWindowProc said
  ScrollBar bars[2];
  bool barVisible[2] = {false, false};
  HRGN region = nullptr;
  BYTE alpha = 255;
  COLORREF colorKey = CLR_INVALID;
  DWORD layered = 0;
  std::map<std::u16string, HANDLE> props;
  // The classes the window manager provides, registered before the first window is made.
void RegisterDialogClass();
void RegisterMenuClass();
void RegisterMdiClientClass();

// Dialogs.
  bool dialog = false;
  DLGPROC dlgProc = nullptr;
  LRESULT msgResult = 0;
  LONG_PTR dlgUser = 0;
  bool ended = false;
  INT_PTR endResult = 0;
  HFONT font = nullptr;
  int defId = IDOK;
  // Presentation of a top-level window: its pixels (the whole window rectangle).
  std::shared_ptr<gdi::Surface> surface;
  void* presenter = nullptr;
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool notify = false;  // nobody waits for the result
  DWORD sender = 0;
  std::function<void()> task;  // run on the thread instead of a window procedure
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  std::chrono::steady_clock::time_point due;
};

struct Hook {
  HHOOK handle;
  int type;
  HOOKPROC proc;
  bool removed = false;
};

// A thread's message queue and input state.
struct Queue {
  DWORD thread = 0;
  HANDLE wake = nullptr;  // set when something arrives
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  // Input with the keyboard's state when it happened: GetKeyState answers the state as of the
  // input message the thread took last, as Windows does, not the state now.
  struct Input {
    MSG msg;
    std::array<BYTE, 256> keys;
  };
  std::deque<Input> input;
  bool tookInput = false;
  std::array<BYTE, 256> keys{};
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::vector<std::shared_ptr<Hook>> hooks;  // newest first
  DWORD changed = 0;                          // QS_ bits since the thread last looked
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  int sendDepth = 0;
  MSG last{};
  bool idle = false;
};

struct State {
  std::recursive_mutex lock;
  std::map<std::u16string, std::shared_ptr<Class>> classes;  // by upper-case name
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> topLevels;  // z-order, top first
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<std::u16string, UINT> registered;
  UINT nextRegistered = 0xC000;
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
  POINT cursor{0, 0};
  BYTE keys[256] = {};
  uintptr_t nextHook = 0x100;
};

State& S();
// The window of a handle, or null with ERROR_INVALID_WINDOW_HANDLE. Call under the lock.
Window* Find(HWND hwnd);
std::shared_ptr<Window> FindShared(HWND hwnd);
// The calling thread's queue, created on first use.
Queue& MyQueue();
std::shared_ptr<Queue> QueueOf(DWORD thread);
// Tells a queue that something arrived (under the lock).
void Wake(Queue& q, DWORD bits);
std::u16string Upper(std::u16string_view s);
std::u16string NameOf(LPCWSTR nameOrAtom);

// Sends to a window's procedure on its thread, through the thread's WH_CALLWNDPROC hooks.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs a thread's hooks of one type; true when a hook answered (the value in *result).
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam);
bool HasHooks(int type);

// Geometry.
POINT ClientOrigin(const Window& w);  // the client area's top-left in screen coordinates
RECT ScreenRect(const Window& w);     // the window rectangle in screen coordinates
Window* TopLevelOf(Window* w);
void ComputeClient(Window& w);  // client rectangle from the window rectangle by the standard frame
RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu);
bool IsVisibleChain(const Window& w);

// Painting.
void InvalidateWindow(Window& w, const QRegion& region, bool erase, bool frame, bool children);
void ResizeSurface(Window& top);
void Present(Window& top);
void PaintNonClient(HWND hwnd, HRGN region);
// The vertical scroll bar beside a client rectangle: at its right, or at its left with WS_EX_LEFTSCROLLBAR.
RECT VerticalBarRect(const RECT& client, DWORD exStyle);
HWND NextPaintWindow(DWORD thread);
void DropPresentation(Window& w);
void PresentAll();
// A mouse event at a screen point, routed when taken (leftMessage is WM_MOUSEMOVE, WM_LBUTTONDOWN or WM_LBUTTONUP; button 0
// left, 1 right, 2 middle), as the pointer or SendInput makes it.
void InjectMouse(POINT screen, UINT leftMessage, int button, WPARAM keys, bool doubleClick);
// Turns the next raw mouse event into a message of this thread's queue when it goes to one of its
// windows; false when there is none for this thread.
bool RouteMouse(Queue& q);

// A key message's lParam: a repeat count of one, the key's scan code with its extended bit, the
// Alt context bit and, for a release, the previous-state and transition bits.
LPARAM KeyMessageData(int vk, bool alt, bool up);

// Shows a cursor shape (a Qt::CursorShape) over the Qt window of the top-level window under the
// pointer, on the Qt application's thread.
void ShowCursorShape(int shape);

// The window under a screen point below `hwnd` (for a window that answers HTTRANSPARENT).
HWND WindowBeneath(HWND hwnd, POINT screen);

// A triangle centred in `button`, pointing up or left (down or right when forward): scroll arrows,
// submenu marks.
void DrawArrowGlyph(HDC dc, const RECT& button, bool vertical, bool forward, HBRUSH ink);

// Menus (owned by the menu code).
void DestroyMenuTree(HMENU menu);
int MenuBarHeight(HWND hwnd);
// The item of a menu whose text underlines a letter (after an ampersand), or -1.
int MnemonicItem(HMENU menu, WCHAR ch);
// Opens the window's menu-bar item: its popup under it, or its command.
void TrackMenuBarItem(HWND hwnd, int index);

// The classes the window manager provides, registered before the first window is made.
void RegisterDialogClass();
void RegisterMenuClass();
void RegisterMdiClientClass();

// Dialogs.
LRESULT DialogDefault(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Windows of the machine's other processes (machine.cpp). The Foreign calls answer false when the
// handle is not another process's (it is this process's, or nobody's); otherwise they say what the
// window's process answered, with ERROR_INVALID_WINDOW_HANDLE when it has no such window.
struct ForeignState {
  bool exists = false;
  DWORD process = 0;
  DWORD thread = 0;
  bool visible = false;  // the window and its ancestors have WS_VISIBLE
  bool iconic = false;
  bool topLevel = false;
  HWND popup = nullptr;  // GetLastActivePopup's answer
};
// A window handle no other live process of the machine has (call under the lock).
HWND NewHandle();
// Serves this process's windows to the machine's other processes, from its first window on.
void ServeWindows();
bool ForeignWindow(HWND hwnd, ForeignState* out);
// Asks the window's thread to show it (as ShowWindow with `command`) and does not wait.
bool ForeignShow(HWND hwnd, int command, BOOL* wasVisible);
bool ForeignPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL* posted);
// Makes the window's top-level window the foreground window, when this process may, and asks its
// thread to activate it.
bool ForeignForeground(HWND hwnd, BOOL* done);
// Whether a thread of another process has a message queue.
bool ForeignThread(DWORD thread, bool* exists);
// Every process's top-level windows, top of the machine's Z order first.
std::vector<HWND> MachineTopLevels();
// This process activated a top-level window: it becomes the foreground window unless another process
// holds the foreground lock.
void TookActivation(HWND top);
// A window of this process that goes stops being the foreground window.
void LostWindow(HWND hwnd);
// The machine's foreground window (null when none, or when its process ended); false without a machine table.
bool MachineForeground(HWND* out);
bool AllowForeground(DWORD processId);
bool LockForeground(bool lock);
// Raises a top-level window's Qt window and asks the window system to activate it.
void RaisePresentation(Window& top);

}  // namespace jov::user
