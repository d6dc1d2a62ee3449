// The volume duplication from the Utility's dialogs onto a cartridge that takes writes: the machine of
// the writer handler's road tests (the minifilter beside the file system), the source volume written in
// E: through a writer handler, then a blank cartridge in F: served by a writer handler of its own
// while the Utility copies E: onto it. The copy is read back after a fresh boot.
#include <fstream>
#include <map>

#include "DriveCtrl.h"
#include "duplicate_flow.h"
#include "parity_files.h"
#include "road_machine.h"

namespace utility_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kLabel[] = u"DUP SOURCE";
constexpr uint16_t kBarcode = 0x0806;  // the cartridge-memory attribute of the barcode

uint64_t TreeBytes(const std::map<std::u16string, Bytes>& tree) {
  uint64_t bytes = 0;
  for (const auto& [path, data] : tree) bytes += data.size();
  return bytes;
}

// Files in nested folders, from a few KiB to a few MiB, and an empty one.
std::map<std::u16string, Bytes> SourceTree() {
  std::map<std::u16string, Bytes> tree;
  const std::u16string folders[] = {u"", u"docs\\", u"docs\\deep\\er\\", u"photos\\"};
  for (uint32_t i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    tree[folders[i % 4] + std::u16string(name.begin(), name.end())] = ParityFiles::pattern(1024 + i * 7919u, i);
  }
  tree[u"empty.txt"] = {};
  tree[u"docs\\deep\\large.bin"] = ParityFiles::pattern(3 * 1048576 + 4321, 90);
  tree[u"photos\\large2.bin"] = ParityFiles::pattern(1048576, 91);
  return tree;
}

class DuplicateRoad : public DuplicateFlow<writer_testing::RoadMachineOn<HostFixture>> {
 protected:
  // Units of the cartridges in letter order from E:, first-generation drives for the E1 medium.
  static void Units(const std::vector<std::string>& cartridges) {
    std::vector<UnitSpec> units;
    for (size_t i = 0; i < cartridges.size(); ++i)
      units.push_back({"unit" + std::to_string(i), 8, "ZV00004" + std::to_string(i), cartridges[i]});
    WriteUnits(units);
  }
  // The writer handler lets go of the volume and the machine stops.
  void StopRoad() {
    UnloadFilter();
    ASSERT_EQ(WaitHandler(), 0);
    HaltRoad();
  }
  void WriteTree(const std::map<std::u16string, Bytes>& tree) {
    for (const char16_t* folder : {u"E:\\docs", u"E:\\docs\\deep", u"E:\\docs\\deep\\er", u"E:\\photos"})
      ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << GetLastError();
    for (const auto& [path, bytes] : tree) {
      HANDLE file = CreateFileW((u"E:\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
      DWORD written = 0;
      for (size_t at = 0; at < bytes.size(); at += written)
        ASSERT_TRUE(::WriteFile(file, bytes.data() + at, static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20)),
                                &written, nullptr));
      CloseHandle(file);
    }
  }
  // The source cartridge "src" written with `tree` in E: through its writer handler, the machine halted.
  void WriteSource(const std::map<std::u16string, Bytes>& tree) {
    HaltRoad();
    Units({"src"});
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    ASSERT_NO_FATAL_FAILURE(StartHandler('E'));
    ASSERT_NO_FATAL_FAILURE(WriteTree(tree));
    ASSERT_TRUE(SetVolumeLabelW(u"E:\\", kLabel)) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(StopRoad());
  }
  // The source in E: and the blank cartridge `destination` in F: with a writer handler serving it, the
  // drive manager scanned.
  void BootOnto(const std::string& destination) {
    Units({"src", destination});
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    ASSERT_NO_FATAL_FAILURE(StartHandler('F'));
    ScannedManager();
  }
  // The Utility lets go of the drives and the machine stops.
  void EndRun() {
    m_manager.reset();
    pane_.reset();
    ASSERT_NO_FATAL_FAILURE(StopRoad());
  }
  // Faults the unit in letter `letter` picks up before its next command ("": none).
  void Faults(char letter, const std::string& lines) {
    std::ofstream(jov::emu::UnitsDir() / ("unit" + std::to_string(letter - 'E')) / "faults.conf", std::ios::trunc) << lines;
  }
  // The files of `tree` found in `root` (each must hold the source's bytes); how many.
  static size_t FilesOn(const std::u16string& root, const std::map<std::u16string, Bytes>& tree) {
    size_t found = 0;
    for (const auto& [path, data] : tree) {
      SCOPED_TRACE(jov::Utf16ToUtf8(path));
      if (GetFileAttributesW((root + path).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      const Bytes copy = ParityFiles::readVolumeFile(root + path);
      EXPECT_EQ(copy.size(), data.size());
      EXPECT_EQ(ParityFiles::md5(copy), ParityFiles::md5(data));
      ++found;
    }
    return found;
  }
  // E:'s status in the drive manager becomes `status` (0-2) within `limit`, refreshed as the main
  // window's timer refreshes every drive.
  bool StatusOfE(unsigned status, std::chrono::seconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      m_manager->postAllUpdate(false);
      if (PumpUntil([&] { return m_manager->getDriveStatus(u'E', nullptr) == status; }, 500ms)) return true;
    }
    return false;
  }
  // The counters of the result dialog's table, by its rows (headings -1).
  static std::vector<int> Counts(HWND d) {
    std::vector<int> counts;
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaResultDlg::kList)));
    if (!list) return counts;
    for (int row = 0; row < list->GetItemCount(); ++row) {
      const std::string text = jov::Utf16ToUtf8(list->GetItemText(row, 1).str());
      counts.push_back(text.empty() ? -1 : std::stoi(text));
    }
    return counts;
  }
};

// The whole volume with its label and barcode onto the blank cartridge in F:: "Volume duplication completed." with
// every file counted as completed, the lines of the operation log, and every file of F: with the
// source's MD5, the label and the barcode after the machine booted again.
TEST_F(DuplicateRoad, WholeVolumeOntoABlankCartridge) {
  for (const char* name : {"src", "dst"})
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
  const std::map<std::u16string, Bytes> tree = SourceTree();
  const uint64_t bytes = TreeBytes(tree);
  ASSERT_NO_FATAL_FAILURE(WriteSource(tree));
  ASSERT_NO_FATAL_FAILURE(BootOnto("dst"));
  const Bytes barcode(32, 'B');
  {
    YqeUtilityLib::DriveCtrl source(u"E:", false);
    ASSERT_EQ(source.open(), 0u);
    ASSERT_EQ(source.writeCMAttribute(kBarcode, 1, static_cast<uint32_t>(barcode.size()), barcode.data()), 0u);
  }

  DialogDriver driver;
  VolumeOntoF(driver);
  driver.when("the result", ResultWith("Volume duplication completed."), [&](HWND d) {
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaResultDlg::kList)));
    ASSERT_NE(list, nullptr);
    const std::string files = std::to_string(tree.size());
    EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(9, 1).str()), files) << "total";
    EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(1, 1).str()), files) << "completed";
    Click(d, IDOK);
  }, 3min);
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0], "1 E: Volume duplication started. " + UtilityText() + " souce: E:\\ destination: F:\\ " +
                          std::to_string(tree.size()) + " files " + std::to_string(bytes) +
                          " bytes with attributes of cartridge memory.");
  EXPECT_EQ(lines[1], "1 E: Volume duplication finished. " + UtilityText());
  EXPECT_TRUE(DriveLockFree(u'E'));

  // F: as its disc holds it.
  ASSERT_NO_FATAL_FAILURE(EndRun());
  Boot();
  EXPECT_EQ(FilesOn(u"F:\\", tree), tree.size());
  WCHAR label[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"F:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0)) << GetLastError();
  EXPECT_EQ(std::u16string(label), kLabel);
  YqeUtilityLib::DriveCtrl destination(u"F:", false);
  ASSERT_EQ(destination.open(), 0u);
  uint8_t format = 0;
  Bytes copied;
  EXPECT_EQ(destination.readCMAttribute(kBarcode, &format, &copied), 0u);
  EXPECT_EQ(copied, barcode);
}

}  // namespace
}  // namespace utility_test

namespace utility_test {
namespace {

// The rows of the result dialog's table.
enum Row { kCompletedRow = 1, kWriteErrorRow = 6, kReadErrorRow = 7, kPendingRow = 8, kTotalRow = 9 };

// Stop, "Yes", "Restart", then Stop, "Yes", "Quit" while the source is read slowly: the run goes on after
// the restart and ends at the quit with "The volume duplication is quitted."; the table counts the
// files written and verified before it as completed and the rest as pending. F: then holds exactly
// those files, whole, and neither the label nor the attributes.
TEST_F(DuplicateRoad, StopRestartThenQuit) {
  for (const char* name : {"src", "dst"})
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
  const std::map<std::u16string, Bytes> tree = SourceTree();
  ASSERT_NO_FATAL_FAILURE(WriteSource(tree));
  ASSERT_NO_FATAL_FAILURE(BootOnto("dst"));
  Faults('E', "delay op=28 seconds=0 real-ms=40\n");

  DialogDriver driver;
  VolumeOntoF(driver);
  auto progress = [](HWND d) { return Control(d, YQEDupMediaProgressDlg::kFilesTotal) != nullptr; };
  auto stopWhenRunning = [](HWND d) {
    EXPECT_TRUE(PumpUntil([&] { return Enabled(d, IDOK) && Text8(d, YQEDupMediaProgressDlg::kFilesDone) != "0"; }, 1min));
    Click(d, IDOK);
  };
  driver.when("the progress", progress, stopWhenRunning, 1min);
  driver.when("the stop question", IsMessage("Do you want to stop the volume duplication?"), [](HWND d) { Click(d, kDuplicateYes); });
  driver.when("the stopping box", IsMessage("The volume duplication is stopping."), [](HWND d) { Click(d, kDuplicateYes); });
  driver.when("the progress again", progress, stopWhenRunning);
  driver.when("the stop question again", IsMessage("Do you want to stop"), [](HWND d) { Click(d, kDuplicateYes); });
  driver.when("the stopping box again", IsMessage("The volume duplication is stopping."), [](HWND d) { Click(d, 1037); });
  std::vector<int> counts;
  driver.when("the quitted result", ResultWith("The volume duplication is quitted."), [&](HWND d) {
    EXPECT_FALSE(Visible(d, YQEDupMediaResultDlg::kDelete)) << "two drives: nothing to delete";
    counts = Counts(d);
    Click(d, IDOK);
  }, 3min);
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  ASSERT_EQ(counts.size(), 10u);
  EXPECT_EQ(counts[kTotalRow], int(tree.size()));
  EXPECT_GE(counts[kCompletedRow], 1) << "files were done before the quit";
  EXPECT_GE(counts[kPendingRow], 1) << "the quit left files out";
  EXPECT_EQ(counts[kCompletedRow] + counts[kPendingRow], counts[kTotalRow]);
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[1], "2 Quitted duplicating the volume.");
  EXPECT_TRUE(DriveLockFree(u'E'));

  ASSERT_NO_FATAL_FAILURE(EndRun());
  Boot();
  EXPECT_EQ(FilesOn(u"F:\\", tree), size_t(counts[kCompletedRow]));
  WCHAR label[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"F:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0)) << GetLastError();
  EXPECT_NE(std::u16string(label), kLabel) << "a quitted run writes no label";
}

// Every write to F: fails once the run has started (a unit whose discs fail, the writer handler's own
// repeats used up), under each write-error policy. "Terminate" goes through every file, each failing its
// check and counted as a write error, and ends without an error code, but the result says that the
// duplication ended with errors; "Rewrite it" writes each such file again up to three times and then
// ends the run with its error (0x06000001) before the counts.
TEST_F(DuplicateRoad, WriteErrorsOnTheDestinationByPolicy) {
  for (const char* name : {"src", "dst0", "dst1"})
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
  const std::map<std::u16string, Bytes> tree = SourceTree();
  ASSERT_NO_FATAL_FAILURE(WriteSource(tree));
  CString errorText;
  UINT icon = 0;
  Util::getErrorMessage(Util::KindDuplicateMedia, 0x06000001, errorText, icon);
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewrite" : "terminate");
    ASSERT_NO_FATAL_FAILURE(BootOnto(rewrite ? "dst1" : "dst0"));
    // The volume's creation passes; every write after it fails.
    Faults('F', "write-error lba=0 count=4000000000 skip=8 times=-1\n");
    DialogDriver driver;
    VolumeOntoF(driver, rewrite);
    if (rewrite) {
      driver.when("the error", IsMessage(jov::Utf16ToUtf8(errorText.str())), [](HWND d) { Click(d, kDuplicateYes); }, 3min);
    }
    std::vector<int> counts;
    driver.when("the result", ResultWith("Volume duplication ended with errors.\nThe table shows the files that were not duplicated."),
                [&](HWND d) {
                  counts = Counts(d);
                  Click(d, IDOK);
                }, 3min);
    utillib_test::LogTail log;
    ClickDuplicate(driver);
    ASSERT_EQ(counts.size(), 10u);
    EXPECT_EQ(counts[kTotalRow], int(tree.size()));
    EXPECT_EQ(counts[kReadErrorRow], 0);
    // The lines of the run (the drives' connection lines of the new boot may come among them).
    std::vector<std::string> lines;
    for (const std::string& line : OperationLines(log.text()))
      if (line.find("Volume duplication") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << log.text();
    if (rewrite) {
      EXPECT_EQ(counts[kWriteErrorRow], 1) << "the file written again until the limit";
      EXPECT_EQ(counts[kCompletedRow] + counts[kWriteErrorRow] + counts[kPendingRow], counts[kTotalRow]);
      EXPECT_EQ(lines[1].rfind("3 E: Volume duplication failed. " + UtilityText() + " Error: 0x06000001:", 0), 0u) << lines[1];
    } else {
      EXPECT_GE(counts[kWriteErrorRow], counts[kTotalRow] / 2);
      EXPECT_EQ(counts[kPendingRow], 0) << "every file was tried";
      EXPECT_EQ(counts[kCompletedRow] + counts[kWriteErrorRow], counts[kTotalRow]);
      EXPECT_EQ(lines[1], "1 E: Volume duplication finished. " + UtilityText());
    }
    EXPECT_TRUE(DriveLockFree(u'E'));
    Faults('F', "");
    ASSERT_NO_FATAL_FAILURE(EndRun());
  }
}

}  // namespace
}  // namespace utility_test

namespace utility_test {
namespace {

// The bar of the progress dialog, sampled by a thread timer while modal loops run: the highest position
// of the backup half and the lowest of the restore half.
struct BarSampler {
  static inline int highestFirst = -1, lowestSecond = 101;
  static void tick(HWND, UINT, UINT_PTR, DWORD) {
    for (HWND d : ThreadDialogs()) {
      auto* progress = dynamic_cast<YQEDupMediaProgressDlg*>(CWnd::FromHandlePermanent(d));
      auto* bar = progress ? dynamic_cast<CProgressCtrl*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaProgressDlg::kProgress))) : nullptr;
      if (!bar) continue;
      const int position = bar->GetPos();
      if (progress->m_bSecondHalf) {
        lowestSecond = std::min(lowestSecond, position);
      } else {
        highestFirst = std::max(highestFirst, position);
      }
    }
  }
};

// One drive: the volume into a backup folder of C:, the cartridge ejected, the box for the next
// cartridge refusing OK while the drive is empty, the source cartridge loaded again (364, "Reselect"),
// then a blank cartridge with a writer handler serving it, the format selection (the volume's root
// folder) and the restore half in the same progress dialog. The bar stays at most 50 in the backup
// half and at least 50 in the restore half; the new cartridge holds every file with the source's MD5.
TEST_F(DuplicateRoad, ThroughABackupFolderInOneDrive) {
  for (const char* name : {"src", "dst"})
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
  const std::map<std::u16string, Bytes> tree = SourceTree();
  ASSERT_NO_FATAL_FAILURE(WriteSource(tree));
  Units({"src"});
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  ScannedManager();
  std::filesystem::create_directories(machine_.root() / "c" / "backup");
  browsedFolder = u"C:\\backup";
  YQEDupMedia::browseForFolder = &FakeBrowse;

  DialogDriver driver;
  Confirm(driver);
  driver.when("the source", IsSource, [](HWND d) { Click(d, IDOK); }, 1min);
  driver.when("the destination", IsDestination, [](HWND d) {
    auto* drives = dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaDestSelDlg::kDrives)));
    ASSERT_NE(drives, nullptr);
    ASSERT_EQ(drives->GetCount(), 1) << "E: itself, through a backup folder";
    drives->SetCurSel(0);
    Click(d, IDOK);
  });
  driver.when("the policy", IsPolicy, [](HWND d) { Click(d, IDOK); });
  driver.when("the backup half's end", ResultWith("Volume duplication completed from duplication source to backup\ndestination."),
              [](HWND d) { Click(d, IDOK); }, 2min);
  driver.when("the next cartridge", IsMessage("Inject another cartridge as a duplication destination."), [&](HWND d) {
    EXPECT_TRUE(StatusOfE(1, 30s)) << "the source cartridge was ejected";
    Click(d, kDuplicateYes);
    PumpUntil([] { return false; }, 500ms);
    ASSERT_TRUE(IsWindowVisible(d)) << "OK is refused while the drive is empty";
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "src", &error), STATUS_SUCCESS) << error;
    EXPECT_TRUE(StatusOfE(2, 30s));
    Click(d, kDuplicateYes);
  }, 30s);
  driver.when("the same cartridge", IsMessage("The same cartridge as a duplication source has injected."),
              [](HWND d) { Click(d, kDuplicateYes); }, 30s);  // "Reselect"
  driver.when("the next cartridge again", IsMessage("Inject another cartridge as a duplication destination."), [&](HWND d) {
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "dst", &error), STATUS_SUCCESS) << error;
    ASSERT_NO_FATAL_FAILURE(StartHandler('E'));
    EXPECT_TRUE(StatusOfE(2, 30s));
    Click(d, kDuplicateYes);
  }, 30s);
  driver.when("the format selection", [](HWND d) { return Control(d, YQEDupMediaFormatSel::kFolderChoice) != nullptr; },
              [](HWND d) {
                auto* folder = dynamic_cast<CButton*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaFormatSel::kFolderChoice)));
                ASSERT_NE(folder, nullptr);
                folder->SetCheck(TRUE);
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(YQEDupMediaFormatSel::kFolderChoice, BN_CLICKED), LPARAM(folder->m_hWnd));
                SetWindowTextW(Control(d, YQEDupMediaFormatSel::kFolder), u"E:\\");
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(YQEDupMediaFormatSel::kFolder, EN_CHANGE), LPARAM(Control(d, YQEDupMediaFormatSel::kFolder)));
                ASSERT_TRUE(Enabled(d, IDYES));
                Click(d, IDYES);
              }, 30s);
  std::vector<int> counts;
  driver.when("the result", ResultWith("Volume duplication completed."), [&](HWND d) {
    EXPECT_TRUE(Visible(d, YQEDupMediaResultDlg::kDelete)) << "one drive: the backup can be deleted";
    counts = Counts(d);
    Click(d, IDOK);
  }, 3min);
  const UINT_PTR sampler = SetTimer(nullptr, 0, 10, &BarSampler::tick);
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  KillTimer(nullptr, sampler);
  EXPECT_EQ(browsedArgument, u"3*?*?");
  EXPECT_GE(BarSampler::highestFirst, 0);
  EXPECT_LE(BarSampler::highestFirst, 50);
  EXPECT_GE(BarSampler::lowestSecond, 50);
  EXPECT_LE(BarSampler::lowestSecond, 100);
  ASSERT_EQ(counts.size(), 10u);
  EXPECT_EQ(counts[kTotalRow], int(tree.size()));
  EXPECT_EQ(counts[kCompletedRow], int(tree.size()));
  EXPECT_EQ(OperationLines(log.text()),
            (std::vector<std::string>{"1 E: Volume duplication started. " + UtilityText() + " souce: E:\\ backup: C:\\backup " +
                                          std::to_string(tree.size()) + " files " +
                                          std::to_string(TreeBytes(tree)) + " bytes without attributes of cartridge memory.",
                                      "1 Completed backuping.", "1 Selected duplication E:\\",
                                      "1 E: Volume duplication finished. " + UtilityText()}));

  ASSERT_NO_FATAL_FAILURE(EndRun());
  Units({"dst"});
  Boot();
  EXPECT_EQ(FilesOn(u"E:\\", tree), tree.size());
}

}  // namespace
}  // namespace utility_test
