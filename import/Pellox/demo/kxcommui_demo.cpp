// The control library's demonstration under a real display: a dialog skinned by the window painter
// (its caption band, title image and buttons on the dark background), a small window skinned by the
// non-client painter, and over them an open skinned popup menu. When everything is up it writes the
// file named by its argument, for a screenshot to be taken; with "quit" after it, it then ends (the
// test of the library from a program of its own).
#include <cstdio>
#include <string_view>

#include "KxCommUI.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

const char* readyFile = nullptr;
bool quitWhenReady = false;
constexpr UINT_PTR kMenuTimer = 1, kReadyTimer = 2;

// A dialog whose texts take the dark look.
class DarkDialog : public CDialog {
 public:
  using CDialog::CDialog;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CTLCOLORSTATIC) {
      static CBrush back(0x262626);
      ::SetTextColor(HDC(wParam), 0xDCDCDC);
      ::SetBkColor(HDC(wParam), 0x262626);
      return LRESULT(back.m_hObject);
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

class DemoDialog : public DarkDialog {
 public:
  DemoDialog() : DarkDialog(100) {}
  CKxUIWndPainter painter;
  CBitmap title, mask;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_INITMENUPOPUP:
        CKxUICommonAPI::InitPopupMenu(this, CMenu::FromHandle(HMENU(wParam)), LOWORD(lParam), HIWORD(lParam), FALSE);
        break;
      case WM_APP:
        // The pointer on the second item of the open menu.
        if (HWND popup = FindWindowW(u"#32768", nullptr)) ::SendMessageW(popup, 0x01E5, 1, 0);
        return 0;
      case WM_TIMER:
        KillTimer(wParam);
        if (wParam == kMenuTimer) OpenMenu();
        else if (readyFile) {
          if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
          if (quitWhenReady) PostQuitMessage(0);
        }
        return 0;
    }
    return DarkDialog::WindowProc(message, wParam, lParam);
  }

  void OpenMenu() {
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, 10, u"&Open\tCtrl+O");
    menu.AppendMenu(MF_STRING | MF_CHECKED, 11, u"&Lock door");
    MENUITEMINFOW radio{sizeof radio, MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING, MFT_RADIOCHECK, MFS_CHECKED, 12};
    radio.dwTypeData = const_cast<LPWSTR>(u"Write protect");
    InsertMenuItemW(menu.m_hMenu, 2, TRUE, &radio);
    menu.AppendMenu(MF_SEPARATOR);
    CMenu more;
    more.CreatePopupMenu();
    more.AppendMenu(MF_STRING, 20, u"&Format...");
    menu.AppendMenu(MF_POPUP, UINT_PTR(more.Detach()), u"&Maintenance");
    menu.AppendMenu(MF_STRING | MF_GRAYED, 13, u"&Eject\tCtrl+E");
    SetTimer(kReadyTimer, 600, nullptr);
    CRect r;
    GetWindowRect(r);
    // The second item selected, as when the pointer rests on it.
    PostMessageW(m_hWnd, WM_APP, 0, 0);
    ::TrackPopupMenu(menu.m_hMenu, TPM_RETURNCMD, r.left + 60, r.top + 110, 0, m_hWnd, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[1] : nullptr;
  quitWhenReady = argc > 2 && std::string_view(argv[2]) == "quit";
  CKxSkinMenuMgr::GetInstance().InstallHook();

  DemoDialog dialog;
  if (!dialog.Create(100)) return 1;
  dialog.painter.Install(&dialog);
  dialog.painter.SetCaptionText(u"Drive check");
  dialog.title.LoadBitmap(616);
  dialog.mask.LoadBitmap(654);
  dialog.painter.SetTitleBitmap(&dialog.title, &dialog.mask);
  dialog.SetWindowPos(nullptr, 60, 60, 460, 280, SWP_NOZORDER);
  dialog.ShowWindow(SW_SHOW);

  DarkDialog message(101);
  CKxUISystemWndPainter system;
  if (message.Create(101, &dialog)) {
    system.Install(&message);
    message.SetWindowPos(nullptr, 560, 90, 300, 150, SWP_NOZORDER | SWP_FRAMECHANGED);
    message.ShowWindow(SW_SHOWNA);
  }
  SetActiveWindow(dialog.m_hWnd);
  dialog.SetTimer(kMenuTimer, 400, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(dialog.m_hWnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
