// The controls under a real display: the dialog of every control, modal. Once it is drawn it
// writes the file named by its last argument, for a screenshot to be taken; it runs until the
// dialog is closed.
#include <cstdio>

#include "controls_dialog.h"

namespace {

const char* readyFile = nullptr;

LONG_PTR DemoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowPos(dialog, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetTimer(dialog, 1, 300, nullptr);
  } else if (message == WM_TIMER) {
    KillTimer(dialog, 1);
    if (readyFile)
      if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
    return TRUE;
  }
  return controls_demo::ControlsDialogProc(dialog, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[argc - 1] : nullptr;
  InitCommonControls();
  return int(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(controls_demo::kDialog), nullptr, DemoProc, 0));
}
