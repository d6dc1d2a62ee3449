// The keyboard layout's scan codes, virtual keys, characters and key names, and the pointer's
// cursor.
#include <QGuiApplication>
#include <QWindow>
#include <functional>

#include "user_fixture.h"
#include "win32/process.h"
#include "win32/synch.h"

namespace {

std::u16string KeyName(LONG lParam) {
  char16_t buf[32];
  const int n = GetKeyNameTextW(lParam, buf, 32);
  return std::u16string(buf, size_t(n));
}

LONG Scan(UINT scan, bool extended = false, bool dontCare = false) {
  return LONG((scan << 16) | (extended ? 1u << 24 : 0) | (dontCare ? 1u << 25 : 0));
}

TEST(KeyboardLayout, ScanCodesVirtualKeysAndCharacters) {
  struct Case {
    UINT vk, scan, scanEx, character;
  };
  // The extended keys (E0 prefix) only show it in the _EX form; left and right keys share a scan
  // code's virtual key unless the _EX form asks.
  const Case cases[] = {{'A', 0x1E, 0x1E, 'A'},          {'0', 0x0B, 0x0B, '0'},
                        {VK_OEM_1, 0x27, 0x27, ';'},     {VK_OEM_5, 0x2B, 0x2B, '\\'},
                        {VK_RETURN, 0x1C, 0x1C, '\r'},   {VK_SPACE, 0x39, 0x39, ' '},
                        {VK_SHIFT, 0x2A, 0x2A, 0},       {VK_RSHIFT, 0x36, 0x36, 0},
                        {VK_RCONTROL, 0x1D, 0xE01D, 0},  {VK_HOME, 0x47, 0xE047, 0},
                        {VK_DELETE, 0x53, 0xE053, 0},    {VK_DIVIDE, 0x35, 0xE035, '/'},
                        {VK_NUMPAD0 + 7, 0x47, 0x47, '7'}, {VK_F12, 0x58, 0x58, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC), c.scan);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC_EX), c.scanEx);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_CHAR), c.character);
  }
  EXPECT_EQ(MapVirtualKeyW(0x36, MAPVK_VSC_TO_VK), UINT(VK_SHIFT));
  EXPECT_EQ(MapVirtualKeyW(0x36, MAPVK_VSC_TO_VK_EX), UINT(VK_RSHIFT));
  EXPECT_EQ(MapVirtualKeyW(0xE01D, MAPVK_VSC_TO_VK_EX), UINT(VK_RCONTROL));
  EXPECT_EQ(MapVirtualKeyW(0xE01D, MAPVK_VSC_TO_VK), 0u);
  EXPECT_EQ(MapVirtualKeyW(0x47, MAPVK_VSC_TO_VK), UINT(VK_HOME));  // the keypad with Num Lock off
  EXPECT_EQ(MapVirtualKeyW(0x7F, MAPVK_VSC_TO_VK), 0u);
  EXPECT_EQ(MapVirtualKeyW(0xFF, MAPVK_VK_TO_VSC), 0u);
  EXPECT_EQ(MapVirtualKeyW('A', 9), 0u);
}

TEST(KeyboardLayout, KeyNames) {
  const std::pair<LONG, std::u16string> cases[] = {
      {Scan(0x1E), u"A"},          {Scan(0x01), u"Esc"},        {Scan(0x1C), u"Enter"},
      {Scan(0x1C, true), u"Num Enter"}, {Scan(0x53), u"Num Del"}, {Scan(0x53, true), u"Delete"},
      {Scan(0x1D, true), u"Right Ctrl"}, {Scan(0x1D, true, true), u"Ctrl"}, {Scan(0x36), u"Right Shift"},
      {Scan(0x36, false, true), u"Shift"}, {Scan(0x44), u"F10"},  {Scan(0x58), u"F12"},
      {Scan(0x2A, true), u"Shift"},  // no extended form: the key itself
      {Scan(0x35), u"/"},          {Scan(0x7F), u""}};
  for (const auto& [lParam, name] : cases) {
    SCOPED_TRACE(lParam);
    EXPECT_EQ(KeyName(lParam), name);
  }
  // The name is cut to the buffer, which always ends in a null.
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetKeyNameTextW(Scan(0x0E), small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"Bac");
  EXPECT_EQ(GetKeyNameTextW(Scan(0x0E), nullptr, 4), 0);
}

TEST_F(UserTest, KeyMessagesCarryTheScanCodeAndExtendedBit) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, u"keys");
  SetFocus(w);
  Pump();
  INPUT keys[2]{};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_DELETE;
  keys[1].ki.wVk = 'A';
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(KeyName(LONG(msg.lParam)), u"Delete");
  EXPECT_TRUE(msg.lParam & (1 << 24));
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYUP);
  EXPECT_EQ(msg.lParam, LPARAM(1 | (0x1E << 16) | (3u << 30)));
  keys[0].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, keys, sizeof(INPUT));
  Pump();
  DestroyWindow(w);
}

void MoveTo(int x, int y) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = (x * 65536 + 1919) / 1920;
  in.mi.dy = (y * 65536 + 1079) / 1080;
  SendInput(1, &in, sizeof in);
}

// A class with the wait cursor and one without a cursor.
bool RegisterCursorClasses() {
  static const bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    wc.lpszClassName = u"CursorTestWindow";
    if (!RegisterClassExW(&wc)) return false;
    wc.hCursor = nullptr;
    wc.lpszClassName = u"CursorlessTestWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

TEST_F(UserTest, TheCursorFollowsThePointer) {
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32600)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  ASSERT_TRUE(RegisterCursorClasses());
  HWND w = CreateWindowExW(0, u"CursorTestWindow", u"cursor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200, 150,
                           nullptr, nullptr, nullptr, nullptr);
  HWND own = CreateWindowExW(0, u"CursorlessTestWindow", nullptr, WS_CHILD | WS_VISIBLE, 150, 80, 20, 20, w, nullptr,
                             nullptr, nullptr);
  ASSERT_TRUE(w && own);
  RECT c;
  GetClientRect(w, &c);
  POINT middle{c.right / 4, c.bottom / 4};
  ClientToScreen(w, &middle);
  // The class cursor over the client area, the sizing arrows over a border, the arrow over the
  // caption; a child without a class cursor leaves the last one.
  const std::pair<POINT, LPCWSTR> places[] = {
      {middle, IDC_WAIT}, {{301, 380}, IDC_SIZEWE}, {{450, 449}, IDC_SIZENS}, {{499, 449}, IDC_SIZENWSE},
      {{350, 312}, IDC_ARROW}, {middle, IDC_WAIT}};
  for (const auto& [at, cursor] : places) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    MoveTo(at.x, at.y);
    Pump();
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, cursor));
  }
  // A move where no window is does not hide the move after it from the next look at the queue.
  MoveTo(1900, 1000);
  MoveTo(middle.x + 1, middle.y);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(msg.lParam, MAKELPARAM(c.right / 4 + 1, c.bottom / 4));
  POINT inOwn{5, 5};
  ClientToScreen(own, &inOwn);
  MoveTo(inOwn.x, inOwn.y);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  // A disabled window gets no mouse message and keeps the cursor as it was.
  EnableWindow(w, FALSE);
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  MoveTo(middle.x, middle.y + 1);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  EnableWindow(w, TRUE);
  // Under a capture the window keeps the cursor it set.
  SetCapture(w);
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  MoveTo(301, 380);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  ReleaseCapture();
  DestroyWindow(w);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

TEST(InputIdle, AnsweredForAProcessFailedForAnythingElse) {
  std::u16string line = u"/bin/true";
  STARTUPINFOW si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), 0u);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  if (pi.hThread && pi.hThread != pi.hProcess) CloseHandle(pi.hThread);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE h : {HANDLE(nullptr), event}) {
    SetLastError(0);
    EXPECT_EQ(WaitForInputIdle(h, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);
}

// A menu-bar window that, when a popup opens, posts the keys a test gives it, and keeps the
// commands it gets.
std::vector<WPARAM> menuKeys;
std::vector<int> commands;
HMENU openedPopup = nullptr;

LRESULT MenuBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITMENUPOPUP) {
    openedPopup = HMENU(wParam);
    for (WPARAM key : std::exchange(menuKeys, {}))
      PostMessageW(hwnd, key < 0x10000 ? WM_KEYDOWN : WM_CHAR, key & 0xFFFF, 0);
  }
  if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window with the bar File (Open, Save, Recent > One, Two), Help (About) and the command Quit.
struct MenuBarWindow {
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), recent = CreatePopupMenu(), help = CreatePopupMenu();
  HWND w = nullptr;
  MenuBarWindow() {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = MenuBarProc;
    wc.lpszClassName = u"MenuBarTestWindow";
    RegisterClassExW(&wc);
    AppendMenuW(recent, MF_STRING, 40, u"&One");
    AppendMenuW(recent, MF_STRING, 41, u"&Two");
    AppendMenuW(file, MF_STRING, 10, u"&Open");
    AppendMenuW(file, MF_STRING, 11, u"&Save");
    AppendMenuW(file, MF_POPUP, UINT_PTR(recent), u"&Recent");
    AppendMenuW(help, MF_STRING, 20, u"&About");
    AppendMenuW(bar, MF_POPUP, UINT_PTR(file), u"&File");
    AppendMenuW(bar, MF_POPUP, UINT_PTR(help), u"&Help");
    AppendMenuW(bar, MF_STRING, 30, u"&Quit");
    w = CreateWindowExW(0, u"MenuBarTestWindow", u"menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200,
                        nullptr, bar, nullptr, nullptr);
    SetFocus(w);
  }
  ~MenuBarWindow() { DestroyWindow(w); }
};

TEST_F(UserTest, TheMenuBarOpensByClickAltLetterAndF10) {
  MenuBarWindow m;
  const HMENU bar = m.bar, file = m.file, help = m.help;
  const HWND w = m.w;
  ASSERT_TRUE(w);
  Pump();
  // A click on "Help" opens its popup; the popup's underlined letter chooses.
  RECT item;
  ASSERT_TRUE(GetMenuItemRect(w, bar, 1, &item));
  MoveTo((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  menuKeys = {0x10000 | u'a'};
  commands.clear();
  INPUT click[2]{};
  click[0].type = click[1].type = INPUT_MOUSE;
  click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, click, sizeof(INPUT));
  Pump();
  EXPECT_EQ(openedPopup, help);
  EXPECT_EQ(commands, std::vector<int>{20});
  // Alt+F opens "File", then Down, Down, Enter: "Save".
  menuKeys = {VK_DOWN, VK_DOWN, VK_RETURN};
  commands.clear();
  INPUT keys[4]{};
  for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[3].ki.wVk = VK_MENU;
  keys[1].ki.wVk = keys[2].ki.wVk = 'F';
  keys[2].ki.dwFlags = keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(4, keys, sizeof(INPUT));
  Pump();
  EXPECT_EQ(openedPopup, file);
  EXPECT_EQ(commands, std::vector<int>{11});
  // F10 opens the first item; Escape closes it with nothing chosen; Alt+Q is a command itself.
  openedPopup = nullptr;
  menuKeys = {VK_ESCAPE};
  commands.clear();
  PostMessageW(w, WM_SYSKEYUP, VK_F10, 0);
  Pump();
  EXPECT_EQ(openedPopup, file);
  openedPopup = nullptr;
  PostMessageW(w, WM_SYSCHAR, u'q', LPARAM(1) << 29);
  PostMessageW(w, WM_SYSCHAR, u'z', LPARAM(1) << 29);
  Pump();
  EXPECT_EQ(openedPopup, nullptr);
  EXPECT_EQ(commands, std::vector<int>{30});
}

TEST_F(UserTest, MenuKeysMoveAlongTheBarAndIntoSubmenus) {
  MenuBarWindow m;
  const HMENU file = m.file, recent = m.recent, help = m.help;
  const HWND w = m.w;
  ASSERT_TRUE(w);
  Pump();
  const auto f10 = [&] { PostMessageW(w, WM_SYSKEYUP, VK_F10, 0); };
  const auto altAlone = [] {
    INPUT keys[2]{};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_MENU;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
  };
  const struct {
    const char* what;
    bool byAlt;
    std::vector<WPARAM> keys;
    int command;
    HMENU lastOpened;
  } cases[] = {
      {"Alt alone, Right to Help", true, {VK_RIGHT, VK_DOWN, VK_RETURN}, 20, help},
      {"Left round the end, past Quit", false, {VK_LEFT, VK_LEFT, VK_DOWN, VK_RETURN}, 10, file},
      {"Right into a submenu", false, {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, 41, recent},
      {"Left back out of it", false, {VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN}, 11, recent},
      {"a letter opens a submenu", false, {0x10000 | u'r', 0x10000 | u'o'}, 40, recent},
  };
  for (const auto& c : cases) {
    menuKeys = c.keys;
    commands.clear();
    openedPopup = nullptr;
    c.byAlt ? altAlone() : f10();
    Pump();
    EXPECT_EQ(commands, std::vector<int>{c.command}) << c.what;
    EXPECT_EQ(openedPopup, c.lastOpened) << c.what;
  }
  // Escape in a submenu closes only it; the next Escape closes the popup it came from.
  menuKeys = {VK_UP, VK_RIGHT, VK_ESCAPE, VK_ESCAPE};
  commands.clear();
  f10();
  Pump();
  EXPECT_TRUE(commands.empty());
}

// The presentation under a Qt application runs in a process of its own, as the application is
// made once for a process; what it finds goes to the error output for the test to match.
void InAQtApplication(const std::function<void(HWND, QWindow*)>& check) {
  int argc = 1;
  char name[] = "ui_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  HWND w = CreateWindowExW(0, u"CursorTestWindow", u"cursor", WS_POPUP | WS_VISIBLE, 600, 300, 200, 150, nullptr,
                           nullptr, nullptr, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  QWindow* shown = nullptr;
  for (QWindow* q : QGuiApplication::topLevelWindows())
    if (q->geometry() == QRect(600, 300, 200, 150)) shown = q;
  if (!w || !shown) std::_Exit(1);
  check(w, shown);
  std::_Exit(0);
}

void ExpectInAQtApplication(const std::function<void(HWND, QWindow*)>& check, const std::string& output) {
  ASSERT_TRUE(RegisterCursorClasses());
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a copy of this one
  EXPECT_EXIT(InAQtApplication(check), testing::ExitedWithCode(0), output);
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(UserTest, TheCursorShowsOverTheQtWindow) {
  // The wait cursor of the class, none, then the sizing arrow.
  ExpectInAQtApplication(
      [](HWND, QWindow* shown) {
        MoveTo(700, 350);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::fprintf(stderr, "shapes %d", int(shown->cursor().shape()));
        SetCursor(nullptr);
        std::fprintf(stderr, " %d", int(shown->cursor().shape()));
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        std::fprintf(stderr, " %d\n", int(shown->cursor().shape()));
      },
      "shapes " + std::to_string(Qt::WaitCursor) + " " + std::to_string(Qt::BlankCursor) + " " +
          std::to_string(Qt::SizeHorCursor));
}

TEST_F(UserTest, AWindowRegionShapesTheQtWindow) {
  ExpectInAQtApplication(
      [](HWND w, QWindow* shown) {
        // An L: the top half whole, the bottom half's left side.
        HRGN shape = CreateRectRgn(0, 0, 200, 75);
        HRGN foot = CreateRectRgn(0, 75, 100, 150);
        CombineRgn(shape, shape, foot, RGN_OR);
        DeleteObject(foot);
        SetWindowRgn(w, shape, TRUE);
        const QRegion mask = shown->mask();
        std::fprintf(stderr, "in %d corner %d", mask.contains(QPoint(50, 100)), mask.contains(QPoint(150, 100)));
        SetWindowRgn(w, nullptr, TRUE);
        std::fprintf(stderr, " whole %d\n", shown->mask().isEmpty());
      },
      "in 1 corner 0.*whole 1");  // (the offscreen platform warns that it keeps no mask)
}

}  // namespace
