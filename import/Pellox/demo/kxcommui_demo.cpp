// The control library's demonstration under a real display: a dialog skinned by the window painter
// (its caption band, title image and buttons on the dark background) holding a report list and an
// edit with skinned borders and scroll bars, a small window skinned by the non-client painter, and
// over them an open skinned popup menu. When everything is up it writes the
// file named by its argument, for a screenshot to be taken; with "quit" after it, it then ends (the
// test of the library from a program of its own).
#include <cstdio>
#include <string>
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
  CKxUICustomNCPainter listBorder, editBorder;

  // The list's rows and the edit's lines, and their skinned frames.
  void FillControls() {
    HWND list = ::GetDlgItem(m_hWnd, 103), edit = ::GetDlgItem(m_hWnd, 104);
    ::SetWindowPos(list, nullptr, 250, 44, 290, 150, SWP_NOZORDER);
    ::SetWindowPos(edit, nullptr, 250, 202, 290, 80, SWP_NOZORDER);
    ::SetWindowPos(::GetDlgItem(m_hWnd, IDOK), nullptr, 350, 296, 90, 24, SWP_NOZORDER);
    ::SetWindowPos(::GetDlgItem(m_hWnd, IDCANCEL), nullptr, 450, 296, 90, 24, SWP_NOZORDER);
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Cartridge")};
    ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
    column.pszText = const_cast<LPWSTR>(u"State");
    ::SendMessageW(list, LVM_INSERTCOLUMNW, 1, LPARAM(&column));
    for (int i = 0; i < 40; ++i) {
      CString text;
      text.Format(u"Slot %02d", i + 1);
      LVITEMW item{LVIF_TEXT, i, 0, 0, 0, const_cast<LPWSTR>(text.GetString())};
      ::SendMessageW(list, LVM_INSERTITEMW, 0, LPARAM(&item));
      item.iSubItem = 1;
      item.pszText = const_cast<LPWSTR>(i % 3 ? u"Written" : u"Empty");
      ::SendMessageW(list, LVM_SETITEMTEXTW, i, LPARAM(&item));
    }
    std::u16string lines;
    for (int i = 0; i < 30; ++i) lines += u"Verified disc " + std::u16string(1, char16_t(u'A' + i % 26)) + u"\r\n";
    ::SetWindowTextW(edit, lines.c_str());
    listBorder.InstallCustomNCPainter(CWnd::FromHandle(list));
    editBorder.InstallCustomNCPainter(CWnd::FromHandle(edit));
    for (HWND w : {list, edit})
      ::SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }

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
    ::TrackPopupMenu(menu.m_hMenu, TPM_RETURNCMD, r.left + 40, r.top + 110, 0, m_hWnd, nullptr);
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
  dialog.SetWindowPos(nullptr, 40, 60, 560, 360, SWP_NOZORDER);
  dialog.FillControls();
  dialog.ShowWindow(SW_SHOW);

  DarkDialog message(101);
  CKxUISystemWndPainter system;
  if (message.Create(101, &dialog)) {
    system.Install(&message);
    message.SetWindowPos(nullptr, 640, 90, 300, 150, SWP_NOZORDER | SWP_FRAMECHANGED);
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
