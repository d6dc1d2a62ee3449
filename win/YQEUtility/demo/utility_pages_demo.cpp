// The device page's windows on a display, for their pictures (scripts/utility-screenshots.sh) and as a
// program of their own offscreen:
//   utility_pages_demo box-0x134|box-0x10 <ready file> [quit]   a message box of that style
//   utility_pages_demo device|media <ready file> [quit]
//       the device page on a machine booted in this process with two drives, a VMT-K12U holding a
//       formatted cartridge and a VMT-K310F without one; "media" selects the cartridge
//   utility_pages_demo drive-k11u|drive-k12u|drive-k310f <ready file> [quit]
//       the drive pane of that model, with its counters, an alarm and the revision its emulated unit
//       reports, the firmware table newer
//   utility_pages_demo processing|afp-reset <ready file> [quit]
//       the wait box of the air filter parameter reset; the reset dialog
//   utility_pages_demo progress|progress-elapsed|format-write-once|format-rewritable|write-setting
//                      <ready file> [quit]
//       the media operations' dialogs: the progress dialog (plain, and in the elapsed time of a
//       capacity restore), the format approval of either medium, the write-protect question
//   utility_pages_demo media-check-progress|media-check-normal|media-check-migrate <ready file> [quit]
//       the media check's progress dialog and its verdict (normal, and migrate immediately)
//   utility_pages_demo recover <ready file> [quit]
//       the file recovery dialog during a recovery of five dropped files: one recovered, one
//       incompleted, the third running, two waiting
//   utility_pages_demo dup-confirm|dup-source|dup-source-check|dup-destination|dup-policy|dup-progress|
//                      dup-format|dup-result|dup-detail|dup-insert <ready file> [quit]
//       the volume duplication's dialogs: the confirmation, the source (and its media check form), the
//       destination, the write-error policy, the progress, the next cartridge's format, the result with
//       its status table, the files of a row, the wait for another cartridge
//   utility_pages_demo rollback-search|rollback-choice|volume-check|volume-check-choice <ready file> [quit]
//       the rollback's search with the points it found and the choice after a mount; the volume
//       check with the files it found and its choice
// The ready file is created once the window is up and drawn, with the window's place on the screen
// ("1180x830+0+0"); with "quit" the program then ends, otherwise it runs until it is killed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "DriveManager.h"
#include "YQEAFPReset.h"
#include "FormatApproval.h"
#include "WriteSetting.h"
#include "YQEDeviceView.h"
#include "UtilityMessage.h"
#include "YQEDupMedia.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaProgressDlg.h"
#include "YQEDupMediaResultDlg.h"
#include "YQEMediaInfoView.h"
#include "YQEDriveInfoView.h"
#include "YQEMediaCheckProgressDlg.h"
#include "YQEMediaCheckResultDlg.h"
#include "YQEMessageBoxImpl.h"
#include "YQEProcessingDlg.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "emu/models.h"
#include "YQEProgressDlg.h"
#include "YQERecoverDlg.h"
#include "YQERollbackDlg.h"
#include "YQESalvageDlg.h"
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

// Shows a modal dialog until the ready file is written (and, with "quit", until it is ended).
int showModal(CDialog& dialog) {
  SetTimer(nullptr, 0, 100, &boxUp);
  dialog.DoModal();
  return 0;
}

// The drive pane of a model with every counter of its own, the air filter alarm (the firmware alarm
// on the first generation) and a newer firmware in the table.
int showDrivePane(const std::string& model) {
  jov::testing::TempMachine root;
  std::ofstream(root.root() / "JOVUtility.dat") << model << "Version=1700\r\n" << model << "Apl=fw.bin\r\n";
  jov::SetDriveRoot(u'T', root.root());
  DriveManager manager;
  manager.loadFirmwareTable(u"T:\\JOVUtility.dat");
  DriveInfo info;
  info.driveLetter = u'E';
  info.information.modelName = model;
  info.information.serialNumber = "1110001";
  // The revision an emulated unit of the model reports ("1.06" on a VMT-K310F).
  const jov::emu::DriveModel* unit = jov::emu::FindDriveModel(model);
  info.information.firmwareVersion = unit ? std::string(unit->revision) : "1652";
  std::array<uint32_t, 31> words{};
  for (size_t i = 1; i < 31; ++i) words[i] = uint32_t(i * 377);
  words[27] = 4;
  info.information.hoursMeter = words;
  info.information.alarmCode = model == "VMT-K11U" ? DriveAlarm{0x21, 0x001, 1} : DriveAlarm{0x3F, 0x511, 2};
  CWnd host;
  host.CreateEx(0, u"#32770", u"JOVUtility", WS_POPUP | WS_VISIBLE, 0, 0, 900, 830, nullptr, nullptr);
  YQEDriveInfoView pane(nullptr, &manager);
  pane.Create(YQEDriveInfoView::IDD, &host);
  pane.SetWindowPos(nullptr, 0, 0, 900, 830, SWP_NOZORDER);
  pane.setDriveInfo(info);
  pane.ShowWindow(SW_SHOW);
  pumpUntil([] { return false; }, 500ms);
  announceReady(host.m_hWnd);
  pumpUntil([] { return quitWhenReady; }, quitWhenReady ? 0ms : 600s);
  pane.DestroyWindow();
  host.DestroyWindow();
  jov::SetDriveRoot(u'T', {});
  return 0;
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
  return showModal(box);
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
  } else if (mode == "media-check-progress") {
    // Cancel would ask whether to stop: the dialog ends as at the end of the check.
    YQEMediaCheckProgressDlg dialog(&host);
    endDialog = [&dialog](HWND) { dialog.notifyEndMediaCheck(0, 0); };
    dialog.DoModal();
  } else if (mode == "media-check-normal" || mode == "media-check-migrate") {
    YQEMediaCheckResultDlg dialog(&host);
    dialog.m_level = mode == "media-check-normal" ? 0 : 2;
    dialog.DoModal();
  } else {
    FormatApproval dialog(&host);
    dialog.mediaStatus = &medium;
    dialog.m_bShowVolumeType = mode == "format-rewritable";
    dialog.DoModal();
  }
  host.DestroyWindow();
  return 0;
}

// The file recovery dialog of a drive mapped to a folder of five files, dropped on its list and
// recovered: the runs answer at once, the first recovered, the second incompleted, the third at 42%.
int showRecoverDialog() {
  jov::testing::TempMachine root;
  const std::filesystem::path files = root.root() / "cartridge" / "Projects" / "2026";
  std::filesystem::create_directories(files);
  std::vector<std::u16string> dropped;
  int size = 40000;
  for (const char* name : {"survey.dat", "report-march.docx", "scan-0042.tif", "budget.xlsx", "notes.txt"}) {
    std::ofstream(files / name) << std::string(size_t(size *= 3), 'v');
    dropped.push_back(u"E:\\Projects\\2026\\" + jov::Utf8ToUtf16(name));
  }
  jov::SetDriveRoot(u'E', root.root() / "cartridge");
  DriveManager manager;
  YQERecoverDlg dialog(u'E', 1, nullptr, nullptr, &manager);
  dialog.m_chooseFolder = [](std::u16string& folder, uint32_t& code, uint64_t& freeSpace) {
    folder = u"C:\\Recovered";
    code = 0;
    freeSpace = 1ull << 40;
    return true;
  };
  dialog.m_startSession = [&dialog](const std::shared_ptr<FileOperation>&) {
    dialog.notifyProcessStart();
    return true;
  };
  int runs = 0;
  dialog.m_startRun = [&dialog, &runs](const YQERecoverDlg::CRecoverInfo& target) {
    switch (runs++) {
      case 0: dialog.notifyEndRecoveryFile(0, target.fileName); break;
      case 1: dialog.notifyEndRecoveryFile(0x0400F001, u""); break;
      default: dialog.notifyProgressRecoveryFile(42); break;
    }
    return true;
  };
  static YQERecoverDlg* shown = &dialog;
  static std::vector<std::u16string>* drops = &dropped;
  // Drops the files once the dialog is up, starts the recovery once they are listed, and is ready
  // when the third file reports.
  SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
    static int stage = 0;
    YQERecoverDlg& d = *shown;
    if (!d.GetSafeHwnd() || !d.IsWindowVisible()) return;
    if (stage == 0 && d.idle()) {
      jov::user::DropFiles(d.GetDlgItem(YQERecoverDlg::kList)->m_hWnd, *drops, {40, 60});
      stage = 1;
    } else if (stage == 1 && d.idle() && d.targets().size() == drops->size()) {
      PostMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      stage = 2;
    } else if (stage >= 2 && d.running() && d.targets()[2]->status.find(u'%') != std::u16string::npos &&
               ++stage == 6) {
      KillTimer(nullptr, id);
      announceReady(d.m_hWnd);
      // A running recovery cannot be closed by the user; the demonstration ends it.
      if (quitWhenReady) d.EndDialog(IDCANCEL);
    }
  });
  dialog.DoModal();
  return 0;
}

// A dialog of the volume duplication, over a window in the media pane's place.
int showDuplicateDialog(const std::string& mode) {
  CWnd host;
  host.CreateEx(0, u"#32770", u"JOVUtility", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr);
  SetTimer(nullptr, 0, 100, &boxUp);
  DriveManager manager;
  std::array<uint32_t, 8> counts{12, 9, 1, 1, 0, 1, 1, 0};
  if (mode == "dup-confirm") {
    YQEMediaInfoView pane(&manager);
    pane.m_driveInfo.driveLetter = u'E';
    DialogA2(&pane, u'E').DoModal();
  } else if (mode == "dup-source" || mode == "dup-source-check") {
    YQEDupMediaModeSelDlg(&host, mode == "dup-source" ? 144 : 195, u'E', &manager).DoModal();
  } else if (mode == "dup-destination") {
    YQEDupMediaDestSelDlg(&host, 144, 0, false, &manager).DoModal();
  } else if (mode == "dup-policy") {
    YQEDupMediaWriteErrPolicyDlg(&host, 144).DoModal();
  } else if (mode == "dup-format") {
    endDialog = [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0); };
    YQEDupMediaFormatSel(&host, u'E', true).DoModal();
  } else if (mode == "dup-progress") {
    YQEDupMediaProgressDlg dialog(12, 7340032, nullptr, nullptr);
    endDialog = [&dialog](HWND) { dialog.EndDialog(IDOK); };
    std::thread run([&dialog] {
      dialog.m_hStartEvent.Lock(INFINITE);
      const YqeUtilityLib::YQEUtility::DuplicateMediaProgress record{5, 3145728};
      dialog.notifyProgress(&record);
    });
    dialog.DoModal();
    run.join();
  } else if (mode == "dup-result") {
    YQEDupMediaResultDlg dialog(&host, 144, nullptr, 905, 0, true, 365);
    dialog.m_counts = &counts;
    dialog.DoModal();
  } else if (mode == "dup-detail") {
    YQEDupMediaDetailDlg(&host, u" Renamed    2 Files",
                         {{u"000001", u"\\photos\\2024\\beach.jpg", u"beach_1.jpg"},
                          {u"000002", u"\\docs\\report.pdf", u"report_1.pdf"}},
                         true)
        .DoModal();
  } else {
    DialogK box(&host, u'E', &manager);
    box.m_style = 1;
    box.m_captionId = 144;
    box.m_message = UtilityMessage::text(360).str();
    box.DoModal();
  }
  host.DestroyWindow();
  return 0;
}

// The rollback's and the volume check's dialogs, the search's filled by an engine that reports what it
// found and waits at the end of the search until the dialog ends.
int showVolumeSearchDialog(const std::string& mode) {
  CWnd host;
  host.CreateEx(0, u"#32770", u"JOVUtility", WS_POPUP | WS_VISIBLE, 0, 0, 800, 700, nullptr, nullptr);
  SetTimer(nullptr, 0, 100, &boxUp);
  // Cancel would ask whether to discontinue: the choices end with OK on their first, harmless choice.
  const auto pressOk = [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); };
  if (mode == "rollback-choice") {
    endDialog = pressOk;
    YQERollbackCDlg(u'E', false, false, false, nullptr, &host).DoModal();
  } else if (mode == "volume-check-choice") {
    endDialog = pressOk;
    YQESalvageCDlg(u'E', false, false, nullptr, nullptr, &host).DoModal();
  } else if (mode == "rollback-search") {
    YQERollbackBDlg dialog(u'E', false, nullptr, &host);
    endDialog = [&dialog](HWND) { dialog.notifyEndRollback(YQERollbackBDlg::kQuitResult); };
    dialog.m_wakeEvent.ResetEvent();
    std::thread run([&dialog] {
      dialog.m_wakeEvent.Lock(INFINITE);
      const char16_t* dates[] = {u"2026/12/16 17:42:05", u"2026/12/15 09:12:44", u"2026/12/11 14:03:19"};
      for (int32_t i = 0; i < 3; ++i) {
        YqeUtilityLib::YQEUtility::RollbackPointInfo point;
        point.index = i;
        point.dateTime = dates[i];
        point.number = uint32_t(i + 1);
        dialog.notifyRollbackPoint(point);
      }
      dialog.notifyProgressRollback(100);
      uint32_t index = 0;
      bool full = false;
      dialog.notifyStatus(YQERollbackBDlg::StatusSearchFinish, nullptr, &index, &full);
    });
    dialog.DoModal();
    run.join();
  } else {
    YQESalvageBDlg dialog(u'E', false, nullptr, &host);
    endDialog = [&dialog](HWND) { dialog.notifyEndSalvage(YQESalvageBDlg::kQuitResult); };
    dialog.m_wakeEvent.ResetEvent();
    std::thread run([&dialog] {
      dialog.m_wakeEvent.Lock(INFINITE);
      dialog.notifySalvageInfo(u"\\projects\\2026", u"budget.xlsx");
      dialog.notifySalvageInfo(u"\\projects\\2026", u"minutes.docx");
      dialog.notifySalvageInfo(u"\\photos", u"site-visit.raw");
      dialog.notifyProgressSalvage(100);
      uint32_t index = 0;
      dialog.notifyStatus(YQESalvageBDlg::StatusMountReadOnly, nullptr, &index);
    });
    dialog.DoModal();
    run.join();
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
  for (const char* dialog : {"progress", "progress-elapsed", "format-write-once", "format-rewritable", "write-setting",
                             "media-check-progress", "media-check-normal", "media-check-migrate"})
    if (mode == dialog) return showOperationDialog(mode);
  if (mode.rfind("dup-", 0) == 0) return showDuplicateDialog(mode);
  for (const char* dialog : {"rollback-search", "rollback-choice", "volume-check", "volume-check-choice"})
    if (mode == dialog) return showVolumeSearchDialog(mode);
  if (mode == "drive-k11u") return showDrivePane("VMT-K11U");
  if (mode == "drive-k12u") return showDrivePane("VMT-K12U");
  if (mode == "drive-k310f") return showDrivePane("VMT-K310F");
  if (mode == "recover") return showRecoverDialog();
  if (mode == "processing") {
    YQEProcessingDlg processing(420, 429, YQEProcessingDlg::ModeAirFilterReset);
    endDialog = [](HWND dialog) { PostMessageW(dialog, WM_PROCESSING_END, 0, 0); };
    return showModal(processing);
  }
  if (mode == "afp-reset") {
    YQEAFPReset reset(u'E');
    endDialog = [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0); };
    return showModal(reset);
  }
  std::fprintf(stderr, "unknown window %s\n", mode.c_str());
  return 2;
}
