// The log page under a real display, on a machine of its own with a day of logs of the four programs:
// "page" shows the page, "detail" also the detail dialog of the day's first error line, "question" and
// "question-nodrive" the log export's question with and without a drive that hands out its log,
// "exporting" the wait box of a running export at its system-information step. When it is up it writes
// the file named by its last argument, for a screenshot to be taken; with "quit" before it, it then ends.
// "setting" shows the setting page instead, with the settings as stored; "cache" the file cache folder
// dialog over the log page.
//   utility_log_demo page|detail|question|question-nodrive|exporting|setting|cache [quit] <ready file>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "KxCommUI.h"
#include "LogExportDialog.h"
#include "YQELogView.h"
#include "YQEProcessingDlg.h"
#include "YQECacheDlg.h"
#include "YQESetOptionView.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

namespace fs = std::filesystem;
const char* readyFile = nullptr;
bool quitWhenReady = false;
bool showDetail = false;
std::string mode;
YQELogView* page = nullptr;

void writeLogs(const fs::path& root) {
  const char* const programs[][3] = {
      {"utility", "JOVUTILITY_20241203.log",
       "[1] [09:12:03:120.000] E: Utility: 4242 Formatting the media started. JOV0001\n"
       "[1] [09:31:40:008.000] E: Utility: 4242 Formatting the media finished.  JOV0001 WORM\n"
       "[3] [10:02:17:513.000] F: Utility: 4242 Roll-back failed.  Roll-back incompleted. 0x00210007:Another program is "
       "using a file on the volume. Terminate that program, and then try again the roll-back.\n"
       "[2] [11:45:00:000.000] E: Utility: 4242 The drive reported alarm 2-105 (Air filter parameter).\n"
       "[1] [16:20:31:777.000] Utility: 4242 Logs export completed.\n"},
      {"jovsvc", "JOVSVC_20241203.log", "[1] [08:59:59:900.000] Service started.\n"
                                        "[2] [12:00:05:250.000] Writer handler of E: restarted.\n"},
      {"jovmf", "JOVMF_20241203.log", "[3] [12:00:04:990.000] E: port of the writer handler closed unexpectedly.\n"},
      {"jovudfsr", "JOVUDFSR_20241203.log", "[1] [09:00:02:001.000] E: volume JOV0001 mounted.\n"},
  };
  for (const auto& program : programs) {
    const fs::path folder = root / "logs" / program[0];
    fs::create_directories(folder);
    std::ofstream(folder / program[1]) << program[2];
    const std::u16string key = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\" + jov::Utf8ToUtf16(program[0]);
    const std::u16string value = jov::HostToDosPath(folder);
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExW(handle, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD((value.size() + 1) * sizeof(WCHAR)));
      RegCloseKey(handle);
    }
  }
}

void ready(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (readyFile) {
    if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
  }
  if (quitWhenReady) {
    // A dialog ends its modal run first.
    if (HWND dialog = GetActiveWindow(); dialog && showDetail) {
      PostMessageW(dialog, mode == "exporting" ? WM_PROCESSING_END : WM_COMMAND, mode == "cache" ? 7 : IDCANCEL, 0);
    }
    PostQuitMessage(0);
  }
}

// A dialog over the page, as the page's export button opens them.
void openDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  SetTimer(nullptr, 0, 800, ready);
  if (mode == "question" || mode == "question-nodrive") {
    LogExportDialog question(page);
    question.m_bDriveLogAvailable = mode == "question";
    question.DoModal();
    return;
  }
  if (mode == "cache") {
    YQECacheDlg cache(page);
    cache.m_cartridgeInjected = [] { return false; };
    cache.m_folder = u"D:\\JOV\\cache";
    cache.DoModal();
    return;
  }
  if (mode == "exporting") {
    // The box shows the step as the export's worker writes it.
    class Exporting : public YQEProcessingDlg {
     public:
      using YQEProcessingDlg::YQEProcessingDlg;
      BOOL OnInitDialog() override {
        YQEProcessingDlg::OnInitDialog();
        CString text;
        text.LoadString(268);
        m_message.SetWindowText(text + CString(u"\n \n    System Information"));
        return TRUE;
      }
    } box(233, 268, YQEProcessingDlg::ModeRollbackEnd, page);
    box.DoModal();
    return;
  }
  for (int row = 0; page && row < page->lineList().GetItemCount(); ++row) {
    if (page->cellText(row, 0) == u"Error") {
      page->showLogDetail(row);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[argc - 1] : nullptr;
  mode = argc > 2 ? argv[1] : "page";
  showDetail = mode != "page" && mode != "setting";
  quitWhenReady = argc > 3 && std::string_view(argv[2]) == "quit";
  jov::testing::TempMachine machine;
  writeLogs(machine.root());
  CWnd host;
  if (!host.CreateEx(0, u"#32770", u"Log", WS_POPUP | WS_VISIBLE, 0, 0, 1160, 780, nullptr, nullptr)) return 1;
  if (mode == "setting") {
    YQESetOptionView settingPage;
    if (!settingPage.Create(YQESetOptionView::IDD, &host)) return 1;
    settingPage.MoveWindow(0, 0, 1160, 780);
    settingPage.updateView();
    settingPage.ShowWindow(SW_SHOW);
    SetTimer(nullptr, 0, 800, ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    settingPage.DestroyWindow();
    host.DestroyWindow();
    return 0;
  }
  YQELogView logPage;
  page = &logPage;
  if (!logPage.Create(YQELogView::IDD, &host)) return 1;
  logPage.MoveWindow(0, 0, 1160, 780);
  logPage.updateLogDate(false);
  logPage.updateLogInfo(true);
  logPage.ShowWindow(SW_SHOW);
  SetTimer(nullptr, 0, showDetail ? 600 : 800, showDetail ? openDialog : ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  page = nullptr;
  logPage.DestroyWindow();
  host.DestroyWindow();
  return 0;
}
