// The media operations' dialogs on a display, for their pictures (scripts/utility-screenshots.sh) and as
// a program of their own offscreen:
//   utility_operation_dialogs <mode> <ready file> [quit]
//   modes: progress, progress-elapsed, format-write-once, format-rewritable, write-setting
// The ready file is created once the dialog is up and drawn; with "quit" the dialog then ends (as its
// operation's end or the user's "No" or "Cancel" ends it), otherwise it stays until the program is killed.
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "FormatApproval.h"
#include "WriteSetting.h"
#include "YQEProgressDlg.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

std::string readyFile;
bool quit = false;
// What ends the dialog once it is up, and the dialog's window.
std::function<void()> ending;
std::function<HWND()> window;

// A thread timer: half a second after the dialog shows (drawn by then) the ready file, then with
// "quit" the end.
void OnTick(HWND, UINT, UINT_PTR, DWORD) {
  static int shown = 0;
  if (!window || !window() || !IsWindowVisible(window())) return;
  if (++shown != 10) return;
  std::ofstream(readyFile) << "up\n";
  if (quit) ending();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mode> <ready file> [quit]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  readyFile = argv[2];
  quit = argc > 3 && std::string(argv[3]) == "quit";
  SetTimer(nullptr, 0, 50, OnTick);
  // The window the dialogs belong to (the media pane's place): the progress dialog centres itself on it.
  CWnd host;
  host.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 320, nullptr, nullptr);

  YqeUtilityLib::YQEUtility::MediaStatus medium;
  INT_PTR result = 0;
  if (mode == "progress" || mode == "progress-elapsed") {
    const bool elapsed = mode == "progress-elapsed";
    YQEProgressDlg dialog(&host, elapsed ? 293 : 301, 314);
    dialog.elapsedMode = elapsed;
    dialog.m_iFormatClearMinute = 11;
    window = [&] { return dialog.m_hWnd; };
    ending = [&] { dialog.notifyEndFinalize(0); };
    // The run's first report, once the dialog has let the run go.
    dialog.resetWakeEvent();
    std::thread([&] {
      dialog.wakeEvent()->Lock(INFINITE);
      dialog.notifyProgressFinalize(42);
    }).detach();
    result = dialog.DoModal();
  } else if (mode == "format-write-once" || mode == "format-rewritable") {
    FormatApproval dialog(&host);
    dialog.mediaStatus = &medium;
    dialog.m_bShowVolumeType = mode == "format-rewritable";
    window = [&] { return dialog.m_hWnd; };
    ending = [&] { dialog.PostMessage(WM_COMMAND, MAKEWPARAM(FormatApproval::kNo, BN_CLICKED)); };
    result = dialog.DoModal();
  } else if (mode == "write-setting") {
    WriteSetting dialog(&host);
    window = [&] { return dialog.m_hWnd; };
    ending = [&] { dialog.PostMessage(WM_COMMAND, MAKEWPARAM(WriteSetting::kCancel, BN_CLICKED)); };
    result = dialog.DoModal();
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  host.DestroyWindow();
  return result == IDCANCEL ? 0 : 1;
}
