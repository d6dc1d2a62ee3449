// The device page's windows on a display, for their pictures (scripts/utility-screenshots.sh) and as a
// program of their own offscreen:
//   utility_pages_demo box-0x134|box-0x10 <ready file> [quit]   a message box of that style
//   utility_pages_demo device|media <ready file> [quit]
//       the device page on a machine booted in this process with two drives, a VMT-K12U holding a
//       formatted cartridge and a VMT-K310F without one; "media" selects the cartridge
//   utility_pages_demo progress|progress-elapsed|format-write-once|format-rewritable|write-setting
//                      <ready file> [quit]
//       the media operations' dialogs: the progress dialog (plain, and in the elapsed time of a
//       capacity restore), the format approval of either medium, the write-protect question
// The ready file is created once the window is up and drawn, with the window's place on the screen
// ("1180x830+0+0"); with "quit" the program then ends, otherwise it runs until it is killed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>
#include <memory>
#include <string>

#include "DriveManager.h"
#include "FormatApproval.h"
#include "WriteSetting.h"
#include "YQEDeviceView.h"
#include "YQEMessageBoxImpl.h"
#include "YQEProgressDlg.h"
#include "host/machine.h"
#include "host/server.h"
#include "machine_setup.h"
#include "testsupport/temp_machine.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using namespace std::chrono_literals;

std::string readyFile;
bool quitWhenReady = false;

// The ready file holds the window's place on the screen: "<width>x<height>+<left>+<top>".
void announceReady(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  std::ofstream(readyFile) << (r.right - r.left) << "x" << (r.bottom - r.top) << "+" << r.left << "+" << r.top << "\n";
}

// Runs the thread's messages until `done` holds or `limit` passes. The loop waits in GetMessageW, which
// also lets the display show what the windows drew; a thread timer wakes it to look at `done`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < end) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    held = done();
  }
  KillTimer(nullptr, timer);
  return held;
}

// How "quit" ends the dialog that is up: as the user's Cancel (or "No") unless the dialog says otherwise.
std::function<void(HWND)> endDialog = [](HWND dialog) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
};

// Once the dialog is up and drawn: the ready file, and with "quit" the dialog's end.
void boxUp(HWND, UINT, UINT_PTR id, DWORD) {
  static int ticks = 0;
  HWND box = GetActiveWindow();
  if (!box || !IsWindowVisible(box) || ++ticks < 5) return;
  KillTimer(nullptr, id);
  announceReady(box);
  if (quitWhenReady) endDialog(box);
}

int showBox(UINT style) {
  YQEMessageBoxImpl box;
  box.m_style = style;
  box.m_captionId = 104;
  if (style == 0x134) {
    box.m_message = u"All data on the media in drive E: will be deleted.\nDo you want to format the media?";
  } else {
    box.m_message = u"Formatting incompleted.\nFormatting is discontinued due to an error.";
    box.m_subMessage = u"(Error Code : 0x01000001)";
  }
  SetTimer(nullptr, 0, 100, &boxUp);
  box.DoModal();
  return 0;
}

// The two drives of the page's machine, booted in this process.
struct PageMachine {
  PageMachine() {
    PrepareDriveAndSettings(root.root());
    MakeFilesCartridge("f0", {{u"report.txt", "quarterly report\n"}, {u"photo.raw", std::string(9000, 'p')}});
    for (const auto& [name, type, serial, cartridge] :
         {std::tuple{"unit0", 7u, "1110001", "f0"}, std::tuple{"unit1", 12u, "2220002", ""}}) {
      jov::emu::UnitConfig unit;
      unit.name = name;
      unit.driveType = type;
      unit.serial = serial;
      unit.cartridge = cartridge;
      unit.slot = *cartridge ? 0 : -1;
      jov::emu::WriteUnitConfig(unit);
    }
    kernel = std::make_unique<jov::host::Machine>(false);
    server = std::make_unique<jov::host::Server>(*kernel);
    serving = std::thread([this] { server->Run(); });
  }
  ~PageMachine() {
    server->RequestStop();
    serving.join();
    server.reset();
    kernel.reset();
  }
  jov::testing::TempMachine root;
  std::unique_ptr<jov::host::Machine> kernel;
  std::unique_ptr<jov::host::Server> server;
  std::thread serving;
};

int showPage(bool media) {
  PageMachine machine;
  CWnd host;
  host.CreateEx(0, u"#32770", u"JOVUtility", WS_POPUP | WS_VISIBLE, 0, 0, 1180, 830, nullptr, nullptr);
  auto view = std::make_unique<YQEDeviceView>();
  view->Create(YQEDeviceView::IDD, &host);
  view->SetWindowPos(nullptr, 0, 0, 1180, 830, SWP_NOZORDER);
  view->ShowWindow(SW_SHOW);
  {
    DriveManager manager;
    manager.setListener(view.get());
    manager.postAllUpdate(true);
    CKxUITreeCtrl& tree = view->m_tree;
    const bool listed = pumpUntil(
        [&] {
          const HTREEITEM e = tree.GetRootItem();
          return e && tree.GetChildItem(e) && tree.GetNextSiblingItem(e);
        },
        60s);
    if (!listed) {
      std::fprintf(stderr, "the drives were not listed\n");
      manager.setListener(nullptr);
      return 1;
    }
    if (media) tree.SelectItem(tree.GetChildItem(tree.GetRootItem()));
    pumpUntil([] { return false; }, 500ms);
    announceReady(host.m_hWnd);
    pumpUntil([] { return quitWhenReady; }, quitWhenReady ? 0ms : 600s);
    manager.setListener(nullptr);
  }
  view->DestroyWindow();
  host.DestroyWindow();
  return 0;
}

}  // namespace

// A media operation's dialog, over a window in the media pane's place.
int showOperationDialog(const std::string& mode) {
  CWnd host;
  host.CreateEx(0, u"#32770", u"JOVUtility", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr);
  SetTimer(nullptr, 0, 100, &boxUp);
  YqeUtilityLib::YQEUtility::MediaStatus medium;
  if (mode == "progress" || mode == "progress-elapsed") {
    const bool elapsed = mode == "progress-elapsed";
    YQEProgressDlg dialog(&host, elapsed ? 293 : 301, 314);
    dialog.elapsedMode = elapsed;
    dialog.m_iFormatClearMinute = 11;
    endDialog = [&dialog](HWND) { dialog.notifyEndFinalize(0); };
    // The run's first report, once the dialog has let the run go.
    dialog.resetWakeEvent();
    std::thread run([&dialog] {
      dialog.wakeEvent()->Lock(INFINITE);
      dialog.notifyProgressFinalize(42);
    });
    dialog.DoModal();
    run.join();
  } else if (mode == "write-setting") {
    WriteSetting(&host).DoModal();
  } else {
    FormatApproval dialog(&host);
    dialog.mediaStatus = &medium;
    dialog.m_bShowVolumeType = mode == "format-rewritable";
    dialog.DoModal();
  }
  host.DestroyWindow();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: utility_pages_demo <window> <ready file> [quit]\n");
    return 2;
  }
  const std::string mode = argv[1];
  readyFile = argv[2];
  quitWhenReady = argc > 3 && std::string(argv[3]) == "quit";
  if (mode == "box-0x134") return showBox(0x134);
  if (mode == "box-0x10") return showBox(0x10);
  if (mode == "device" || mode == "media") return showPage(mode == "media");
  for (const char* dialog : {"progress", "progress-elapsed", "format-write-once", "format-rewritable", "write-setting"})
    if (mode == dialog) return showOperationDialog(mode);
  std::fprintf(stderr, "unknown window %s\n", mode.c_str());
  return 2;
}
