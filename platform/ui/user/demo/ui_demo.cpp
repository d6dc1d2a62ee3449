// A window manager demonstration under a real display: a frame window with a menu bar and a
// scroll bar, a dialog from a template, a message box and over it a popup menu. When everything is
// up it writes the file named by its argument, for a screenshot to be taken.
// With "drive" and a file name it shows the frame alone for scripts/ui-user-drive.sh: the file gets
// the screen centres of the menu bar's items, and the commands and message-box answers go to the
// standard output.
#include <cstdio>
#include <string_view>

#include "ui/user.h"

namespace {

const char* readyFile = nullptr;
bool driven = false;
constexpr UINT_PTR kMessageBoxTimer = 1, kPopupTimer = 2, kReadyTimer = 3;

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{20, 20, 300, 140};
      HBRUSH blue = CreateSolidBrush(RGB(40, 90, 200));
      FillRect(dc, &r, blue);
      DeleteObject(blue);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      WCHAR text[] = u"Cartridge Utility: window manager over Qt";
      DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND:
      if (!driven) return 0;
      std::printf("command=%d\n", LOWORD(wParam));
      if (LOWORD(wParam) == 1)
        std::printf("answer=%d\n", MessageBoxW(hwnd, u"Open the cartridge in slot 3?", u"Utility", MB_YESNO | MB_ICONQUESTION));
      if (LOWORD(wParam) == 3) DestroyWindow(hwnd);
      std::fflush(stdout);
      return 0;
    case WM_TIMER:
      KillTimer(hwnd, wParam);
      if (wParam == kMessageBoxTimer) {
        SetTimer(hwnd, kPopupTimer, 300, nullptr);
        MessageBoxW(hwnd, u"Erase the cartridge in slot 3?", u"Utility", MB_YESNO | MB_ICONQUESTION);
        PostQuitMessage(0);
      } else if (wParam == kPopupTimer) {
        SetTimer(hwnd, kReadyTimer, 500, nullptr);
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, 10, u"&Eject\tCtrl+E");
        AppendMenuW(popup, MF_STRING | MF_CHECKED, 11, u"&Lock door");
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(popup, MF_STRING | MF_GRAYED, 12, u"&Format...");
        RECT wr;
        GetWindowRect(hwnd, &wr);
        TrackPopupMenu(popup, TPM_RETURNCMD, wr.left + 60, wr.top + 200, 0, hwnd, nullptr);
        DestroyMenu(popup);
      } else if (wParam == kReadyTimer && readyFile) {
        if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LONG_PTR DialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

int main(int argc, char** argv) {
  driven = argc > 2 && std::string_view(argv[1]) == "drive";
  readyFile = argc > 1 ? argv[driven ? 2 : 1] : nullptr;
  WNDCLASSEXW wc{sizeof wc};
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = FrameProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  wc.lpszClassName = u"UtilityDemoFrame";
  RegisterClassExW(&wc);
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 1, u"&Open...");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(file), u"&File");
  AppendMenuW(bar, MF_STRING, 2, u"&Tools");
  AppendMenuW(bar, MF_STRING, 3, u"&Help");
  HWND frame = CreateWindowExW(0, u"UtilityDemoFrame", u"Cartridge Utility", WS_OVERLAPPEDWINDOW | WS_VSCROLL, 40, 40,
                               640, 420, nullptr, bar, wc.hInstance, nullptr);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 99, 20, 30, 0};
  SetScrollInfo(frame, SB_VERT, &si, FALSE);
  ShowWindow(frame, SW_SHOW);
  UpdateWindow(frame);
  if (driven) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (FILE* f = std::fopen(readyFile, "w")) {
      for (UINT i = 0; i < 3; ++i) {
        RECT r{};
        GetMenuItemRect(frame, bar, i, &r);
        std::fprintf(f, "%u %ld %ld\n", i, long((r.left + r.right) / 2), long((r.top + r.bottom) / 2));
      }
      std::fclose(f);
    }
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return 0;
  }
  HWND dialog = CreateDialogParamW(wc.hInstance, MAKEINTRESOURCEW(500), frame, DialogProc, 0);
  if (dialog) {
    SetWindowPos(dialog, nullptr, 380, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
  }
  SetTimer(frame, kMessageBoxTimer, 300, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (dialog && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
