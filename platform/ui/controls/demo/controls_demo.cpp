// The controls under a real display: the dialog of every control, modal. Once it is drawn it
// writes the file named by its last argument, for a screenshot to be taken or for a script to drive
// it: one line per control, its id and its screen rectangle. When the dialog is closed with OK it
// prints what the controls hold.
#include <cstdio>
#include <string>

#include "controls_dialog.h"

namespace {

const char* readyFile = nullptr;

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::u16string ItemText(HWND dialog, int id) {
  WCHAR text[128] = {};
  GetDlgItemTextW(dialog, id, text, 128);
  return text;
}

void WriteRectangles(HWND dialog) {
  FILE* f = std::fopen(readyFile, "w");
  if (!f) return;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    std::fprintf(f, "%d %ld %ld %ld %ld\n", GetDlgCtrlID(c), long(r.left), long(r.top), long(r.right), long(r.bottom));
  }
  std::fclose(f);
}

void PrintState(HWND dialog) {
  using namespace controls_demo;
  std::printf("name=%s\n", Utf8(ItemText(dialog, kName)).c_str());
  std::printf("verify=%u\n", IsDlgButtonChecked(dialog, kVerify));
  std::printf("copies=%s\n", Utf8(ItemText(dialog, kCopies)).c_str());
  std::printf("slider=%d\n", int(SendDlgItemMessageW(dialog, kSlider, TBM_GETPOS, 0, 0)));
  std::printf("unit=%d\n", int(SendDlgItemMessageW(dialog, kUnits, LB_GETCURSEL, 0, 0)));
  std::printf("volume=%d\n", int(SendDlgItemMessageW(dialog, kList, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)));
  std::printf("checked=%d\n", SendDlgItemMessageW(dialog, kList, LVM_GETITEMSTATE, 3, LVIS_STATEIMAGEMASK) ==
                                      LRESULT(INDEXTOSTATEIMAGEMASK(2)));
  std::fflush(stdout);
}

LONG_PTR DemoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowPos(dialog, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetTimer(dialog, 1, 300, nullptr);
  } else if (message == WM_TIMER) {
    KillTimer(dialog, 1);
    if (readyFile) WriteRectangles(dialog);
    return TRUE;
  } else if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    PrintState(dialog);
  }
  return controls_demo::ControlsDialogProc(dialog, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[argc - 1] : nullptr;
  InitCommonControls();
  return int(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(controls_demo::kDialog), nullptr, DemoProc, 0));
}
