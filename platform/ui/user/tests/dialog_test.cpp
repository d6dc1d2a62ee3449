// Dialogs from templates, the dialog manager's keys, modal loops, message boxes and menus.
#include <gtest/gtest.h>

#include "base/status.h"
#include "user_fixture.h"

namespace {

std::vector<std::string> dialogLog;
HWND dialogOwner = nullptr;

LONG_PTR RecordingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      dialogLog.push_back("WM_INITDIALOG");
      if (lParam == 1) {
        // A modal run: OK gets the focus, and Enter is pressed once the loop runs.
        SetFocus(GetDlgItem(dialog, IDOK));
        PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);
        return FALSE;
      }
      return TRUE;
    case WM_SETFONT:
      dialogLog.push_back("WM_SETFONT");
      return FALSE;
    case WM_COMMAND:
      dialogLog.push_back("WM_COMMAND " + std::to_string(LOWORD(wParam)));
      if (dialogOwner) dialogLog.push_back(IsWindowEnabled(dialogOwner) ? "owner enabled" : "owner disabled");
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        // Ended, it is off the screen at once, before its loop returns.
        if (dialogOwner) dialogLog.push_back(IsWindowVisible(dialog) ? "still shown" : "hidden");
        if (dialogOwner) dialogLog.push_back(GetLastActivePopup(dialogOwner) == dialogOwner ? "owner active" : "still active");
      }
      return TRUE;
  }
  return FALSE;
}

bool Key(HWND dialog, WPARAM key) {
  MSG msg{GetFocus(), WM_KEYDOWN, key, 0, 0, {0, 0}};
  return IsDialogMessageW(dialog, &msg);
}

TEST_F(UserTest, ADialogFromATemplateAndItsKeys) {
  dialogLog.clear();
  dialogOwner = nullptr;
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(500), nullptr, RecordingDialog, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialogLog, Names({"WM_SETFONT", "WM_INITDIALOG"}));
  WCHAR cls[16];
  GetClassNameW(dialog, cls, 16);
  EXPECT_EQ(std::u16string(cls), u"#32770");
  HWND first = GetDlgItem(dialog, 601), second = GetDlgItem(dialog, 602), third = GetDlgItem(dialog, 603);
  HWND ok = GetDlgItem(dialog, IDOK), cancel = GetDlgItem(dialog, IDCANCEL);
  ASSERT_TRUE(first && second && third && ok && cancel);
  // Dialog units become pixels through the font's base units: the buttons are 14 units high.
  RECT r;
  GetWindowRect(first, &r);
  EXPECT_GT(r.bottom - r.top, 14);
  EXPECT_EQ(GetFocus(), first);  // the first tab stop
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, int(DC_HASDEFID)));
  // Tab walks the tab stops; arrows walk the group; both wrap.
  EXPECT_TRUE(Key(dialog, VK_TAB));
  EXPECT_EQ(GetFocus(), second);
  EXPECT_TRUE(Key(dialog, VK_RIGHT));
  EXPECT_EQ(GetFocus(), third);
  EXPECT_TRUE(Key(dialog, VK_RIGHT));
  EXPECT_EQ(GetFocus(), first);
  EXPECT_EQ(GetNextDlgTabItem(dialog, cancel, FALSE), first);
  EXPECT_EQ(GetNextDlgTabItem(dialog, first, TRUE), cancel);
  EXPECT_EQ(GetNextDlgGroupItem(dialog, ok, FALSE), cancel);
  dialogLog.clear();
  // Enter on a push button presses it; Escape is Cancel.
  EXPECT_TRUE(Key(dialog, VK_RETURN));
  EXPECT_TRUE(Key(dialog, VK_ESCAPE));
  EXPECT_EQ(dialogLog, Names({"WM_COMMAND 601", "WM_COMMAND 2"}));
  // A message for another window is not the dialog's.
  HWND other = Make(WS_POPUP, nullptr);
  MSG msg{other, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessageW(dialog, &msg));
  DestroyWindow(other);
  DestroyWindow(dialog);
}

TEST_F(UserTest, MnemonicsPressTheButtonTheyMarkOrTheOneAfterALabel) {
  dialogLog.clear();
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(501), nullptr, RecordingDialog, 0);
  ASSERT_NE(dialog, nullptr);
  dialogLog.clear();
  auto press = [&](UINT message, char16_t key) {
    MSG msg{GetFocus() ? GetFocus() : dialog, message, key, 0, 0, {0, 0}};
    return IsDialogMessageW(dialog, &msg);
  };
  const struct {
    UINT message;
    char16_t key;
    const char* command;  // the button pressed, if any
  } cases[] = {
      {WM_SYSCHAR, u'u', "WM_COMMAND 701"},  // a label stands for the control after it
      {WM_SYSCHAR, u'X', "WM_COMMAND 702"},  // any case; "&&" is a plain '&'
      {WM_CHAR, u'l', "WM_COMMAND 703"},     // a letter alone where the focus takes no characters
      {WM_SYSCHAR, u'q', nullptr},           // nothing marks it
      {WM_SYSCHAR, u'&', nullptr},
  };
  for (const auto& c : cases) {
    dialogLog.clear();
    EXPECT_TRUE(press(c.message, c.key));
    EXPECT_EQ(dialogLog, c.command ? Names({c.command}) : Names({})) << char(c.key);
  }
  DestroyWindow(dialog);
}

TEST_F(UserTest, AModalDialogDisablesItsOwnerUntilItEnds) {
  dialogLog.clear();
  HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"Owner");
  dialogOwner = owner;
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(500), RT_DIALOG);
  auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, res)));
  EXPECT_EQ(DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t, owner, RecordingDialog, 1), IDOK);
  EXPECT_EQ(dialogLog, Names({"WM_SETFONT", "WM_INITDIALOG", "WM_COMMAND 1", "owner disabled", "hidden", "owner active"}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  dialogOwner = nullptr;
  DestroyWindow(owner);
}

TEST_F(UserTest, AMessageBoxIsADialogOfUser32ThatACbtHookSees) {
  static HWND box = nullptr;
  static HINSTANCE module = nullptr;
  HHOOK hook = SetWindowsHookExW(
      WH_CBT,
      +[](int code, WPARAM w, LPARAM l) -> LRESULT {
        if (code == HCBT_CREATEWND) {
          auto* c = reinterpret_cast<CBT_CREATEWNDW*>(l);
          if (!IS_INTRESOURCE(c->lpcs->lpszClass) && std::u16string(c->lpcs->lpszClass) == u"#32770") {
            box = HWND(w);
            module = c->lpcs->hInstance;
            PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
          }
        }
        return 0;
      },
      nullptr, GetCurrentThreadId());
  EXPECT_EQ(MessageBoxW(nullptr, u"Erase the cartridge?", u"Utility", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(module, jov::user::User32Module());
  EXPECT_FALSE(IsWindow(box));
  // Escape in a box with only OK answers OK; in Yes/No it does nothing, and No then answers.
  static WPARAM keys[2];
  keys[0] = VK_ESCAPE;
  keys[1] = 0;
  UnhookWindowsHookEx(hook);
  hook = SetWindowsHookExW(
      WH_CBT,
      +[](int code, WPARAM w, LPARAM l) -> LRESULT {
        auto* c = reinterpret_cast<CBT_CREATEWNDW*>(l);
        if (code == HCBT_CREATEWND && !IS_INTRESOURCE(c->lpcs->lpszClass) && std::u16string(c->lpcs->lpszClass) == u"#32770")
          for (WPARAM k : keys)
            if (k) PostMessageW(HWND(w), WM_KEYDOWN, k, 0);
        return 0;
      },
      nullptr, GetCurrentThreadId());
  EXPECT_EQ(MessageBoxW(nullptr, u"Done.", u"Utility", MB_OK), IDOK);
  keys[1] = VK_RETURN;
  EXPECT_EQ(MessageBoxW(nullptr, u"Erase?", u"Utility", MB_YESNO | MB_DEFBUTTON2), IDNO);
  UnhookWindowsHookEx(hook);
}

// An owner that, when the box waits for input (all painted), reads a pixel of its icon and ends it.
POINT iconPoint;
COLORREF iconPixel;
bool iconShown;

LRESULT IconReadingOwner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX && IsWindowEnabled(HWND(lParam))) {
    HWND box = HWND(lParam);
    HWND icon = GetDlgItem(box, 20);
    iconShown = icon != nullptr;
    if (icon) {
      HDC dc = GetDC(icon);
      iconPixel = GetPixel(dc, iconPoint.x, iconPoint.y);
      ReleaseDC(icon, dc);
    }
    EnableWindow(box, FALSE);  // read once
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);  // OK clicked
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UserTest, AMessageBoxShowsTheIconItsTypeNames) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = IconReadingOwner;
  wc.lpszClassName = u"IconReadingOwner";
  ASSERT_TRUE(RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  HWND owner = CreateWindowExW(0, u"IconReadingOwner", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
  struct Case {
    UINT type;
    POINT at;
    COLORREF color;
  };
  // Red stop, yellow warning, blue information and question, away from their white or black marks.
  const Case cases[] = {{MB_ICONERROR, {16, 4}, RGB(0xE8, 0x11, 0x23)},
                        {MB_ICONWARNING, {8, 26}, RGB(0xFF, 0xB9, 0x00)},
                        {MB_ICONINFORMATION, {16, 4}, RGB(0x00, 0x63, 0xB1)},
                        {MB_ICONQUESTION, {6, 16}, RGB(0x00, 0x63, 0xB1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    iconPoint = c.at;
    iconShown = false;
    iconPixel = 0;
    EXPECT_EQ(MessageBoxW(owner, u"Unit 2 is offline.", u"Utility", MB_OK | c.type), IDOK);
    EXPECT_TRUE(iconShown);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int((iconPixel >> shift) & 0xFF), int((c.color >> shift) & 0xFF), 24);
  }
  iconShown = true;
  EXPECT_EQ(MessageBoxW(owner, u"Done.", u"Utility", MB_OK), IDOK);
  EXPECT_FALSE(iconShown);
  DestroyWindow(owner);
}

TEST_F(UserTest, MenusFromAResourceAndByCalls) {
  HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetMenuItemCount(bar), 3);
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 0), 0xE101u);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  WCHAR text[64];
  GetMenuStringW(bar, 0xE101, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"&Open...\tCtrl+O");
  EXPECT_EQ(GetMenuState(bar, 32771, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED), MF_CHECKED | MF_GRAYED);
  EXPECT_EQ(CheckMenuItem(bar, 32771, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
  EnableMenuItem(bar, 32771, MF_BYCOMMAND | MF_ENABLED);
  EXPECT_EQ(GetMenuState(bar, 32771, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED), 0u);
  MENUITEMINFOW info{sizeof info, MIIM_ID | MIIM_STRING};
  info.dwTypeData = text;
  info.cch = 64;
  ASSERT_TRUE(GetMenuItemInfoW(bar, 2, TRUE, &info));
  EXPECT_EQ(info.wID, 32772u);
  EXPECT_EQ(std::u16string(text), u"&About");
  EXPECT_TRUE(ModifyMenuW(bar, 32772, MF_BYCOMMAND | MF_STRING, 77, u"Help"));
  EXPECT_EQ(GetMenuItemID(bar, 2), 77u);
  EXPECT_TRUE(DeleteMenu(bar, 77, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  HWND w = Make(WS_OVERLAPPEDWINDOW, nullptr);
  RECT before, after;
  GetClientRect(w, &before);
  EXPECT_TRUE(SetMenu(w, bar));
  GetClientRect(w, &after);
  EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(30, 4 + 22 + 5)), HTMENU);
  DestroyWindow(w);
  EXPECT_FALSE(IsMenu(bar));  // destroyed with its window
  EXPECT_FALSE(IsMenu(file));
  EXPECT_EQ(GetMenuItemCount(bar), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}

std::vector<std::string> popupLog;
HMENU popupMenu = nullptr;

LRESULT PopupWatcher(int code, WPARAM w, LPARAM l) {
  auto* cwp = reinterpret_cast<CWPSTRUCT*>(l);
  WCHAR cls[16] = {};
  GetClassNameW(cwp->hwnd, cls, 16);
  if (std::u16string(cls) == u"#32768") {
    if (cwp->message == WM_CREATE || cwp->message == WM_WINDOWPOSCHANGING || cwp->message == WM_SHOWWINDOW)
      popupLog.push_back("popup:" + MessageName(cwp->message));
    if (cwp->message == WM_SHOWWINDOW)
      popupLog.push_back(HMENU(SendMessageW(cwp->hwnd, MN_GETHMENU, 0, 0)) == popupMenu ? "MN_GETHMENU ok" : "bad");
  } else if (cwp->message == WM_INITMENUPOPUP || cwp->message == WM_MENUSELECT || cwp->message == WM_ENTERMENULOOP ||
             cwp->message == WM_EXITMENULOOP) {
    popupLog.push_back("owner:" + MessageName(cwp->message));
  }
  return CallNextHookEx(nullptr, code, w, l);
}

TEST_F(UserTest, TrackPopupMenuUnderAHook) {
  HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"Owner");
  popupMenu = CreatePopupMenu();
  AppendMenuW(popupMenu, MF_STRING, 10, u"&Copy");
  AppendMenuW(popupMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(popupMenu, MF_STRING | MF_GRAYED, 11, u"&Paste");
  AppendMenuW(popupMenu, MF_STRING, 12, u"&Delete");
  popupLog.clear();
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, PopupWatcher, nullptr, GetCurrentThreadId());
  // Down, down (over the separator), down, Enter: the fourth item.
  for (int i = 0; i < 3; ++i) PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(owner, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(TrackPopupMenu(popupMenu, TPM_RETURNCMD, 50, 50, 0, owner, nullptr), 12);
  EXPECT_EQ(popupLog, Names({"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "popup:WM_CREATE",
                             "popup:WM_SHOWWINDOW", "MN_GETHMENU ok", "popup:WM_WINDOWPOSCHANGING", "owner:WM_MENUSELECT",
                             "owner:WM_MENUSELECT", "owner:WM_MENUSELECT",
                             "popup:WM_WINDOWPOSCHANGING", "owner:WM_MENUSELECT", "owner:WM_EXITMENULOOP"}));
  // WM_CANCELMODE ends the menu with nothing chosen; without TPM_RETURNCMD a choice is posted.
  PostMessageW(owner, WM_CANCELMODE, 0, 0);
  EXPECT_EQ(TrackPopupMenu(popupMenu, TPM_RETURNCMD, 50, 50, 0, owner, nullptr), 0);
  PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(owner, WM_KEYDOWN, VK_RETURN, 0);
  messageLog.Take();
  EXPECT_TRUE(TrackPopupMenu(popupMenu, 0, 50, 50, 0, owner, nullptr));
  Pump();
  auto seen = messageLog.Take();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "WM_COMMAND"), seen.end());
  UnhookWindowsHookEx(hook);
  DestroyMenu(popupMenu);
  DestroyWindow(owner);
}

}  // namespace
