// Duplicating a cartridge volume of 2 GiB of mixed files onto a blank cartridge: through the Utility's
// dialogs (Duplicate Volume clicked on the media pane, the confirmation answered, the whole volume with
// its cartridge-memory attributes onto F:, the default write-error policy, up to the result "Volume
// duplication completed.") against the library's duplication called directly (the listing, the
// destination's checks, doDuplicateMedia and the close) with the file work in a file-operation session
// of its own, in the same run. The machine is the writer handler's road machine booted in the
// benchmark's process: the source cartridge written once in E: through a writer handler, then for each
// side a fresh blank cartridge in F: served by a writer handler of its own, the Utility's helper instance
// started in the machine's user session. The dialog's time runs from the confirmation's Yes to the
// result dialog; the library's from its session's start to the close. The counter "ratio" is the
// dialog's time over the library's; three iterations, each side going first in turn. JOV_BENCH_MIB sets
// the size of each of the eight large files (254 MiB by default: 2 GiB in all with the small files).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "duplicate_flow.h"
#include "helper_session.h"
#include "parity_files.h"
#include "road_machine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using utility_test::ParityFiles;
using Tree = std::map<std::u16string, size_t>;  // path below the root, size

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 500 files of 1-64 KiB in nested folders with non-ASCII names, an empty file and eight large files.
Tree SourceTree() {
  Tree tree;
  const std::u16string folders[] = {u"", u"docs\\", u"docs\\deep\\er\\", u"Ünïcødé 目录\\"};
  for (uint32_t i = 0; i < 500; ++i) {
    const std::u16string name = jov::Utf8ToUtf16(std::to_string(i)) + (i % 7 == 0 ? u".txt" : u".bin");
    tree[folders[i % 4] + u"f" + name] = 1 + (i * 7919u) % 65536;
  }
  tree[u"empty.bin"] = 0;
  const char* mib = std::getenv("JOV_BENCH_MIB");
  const size_t large = size_t(mib ? std::atoi(mib) : 254) << 20;
  for (uint32_t i = 0; i < 8; ++i)
    tree[folders[i % 4] + u"large" + char16_t(u'0' + i) + u".bin"] = large;
  return tree;
}

// The library side shows no progress and never cancels.
class NoProgress : public YqeUtilityLib::YQEUtility::DuplicateMediaCallback {
 public:
  void notifyProgress(const YqeUtilityLib::YQEUtility::DuplicateMediaProgress*) override {}
  bool isCancel() override { return false; }
};

class DuplicateBench : public utility_test::DuplicateFlow<writer_testing::RoadMachineOn<HostFixture>> {
 public:
  // The machine with the source written on it, halted.
  void SetUp() override {
    DuplicateFlow::SetUp();
    const Tree tree = SourceTree();
    files_ = tree.size();
    for (const auto& [path, size] : tree) bytes_ += size;
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("src"), *jov::emu::FindMedium(0xE1), "SN-src");
    HaltRoad();
    Units({"src"});
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    ASSERT_NO_FATAL_FAILURE(StartHandler('E'));
    for (const char16_t* folder : {u"E:\\docs", u"E:\\docs\\deep", u"E:\\docs\\deep\\er", u"E:\\Ünïcødé 目录"})
      ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << GetLastError();
    uint32_t seed = 0;
    for (const auto& [path, size] : tree) {
      HANDLE file = CreateFileW((u"E:\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
      // Written in pieces of 4 MiB, each of a pattern of its own.
      for (size_t at = 0; at < size;) {
        const ParityFiles::Bytes piece = ParityFiles::pattern(std::min<size_t>(size - at, 4 << 20), ++seed);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file, piece.data(), DWORD(piece.size()), &written, nullptr) && written == piece.size());
        at += written;
      }
      CloseHandle(file);
    }
    Stop();
  }

  // A fresh blank cartridge in F: with a writer handler serving it, beside the source in E:.
  bool BootOntoBlank() {
    const std::filesystem::path blank = jov::emu::CartridgePath("dst");
    std::filesystem::remove_all(blank);
    jov::emu::Cartridge::Create(blank, *jov::emu::FindMedium(0xE1), "SN-dst");
    Units({"src", "dst"});
    BootRoad();
    StartHandler('F');
    ScannedManager();
    return !HasFailure();
  }
  void EndRun() {
    m_manager.reset();
    pane_.reset();
    Stop();
  }

  // The dialogs' duplication; false unless every file was duplicated.
  bool ThroughDialogs(double& seconds) {
    utility_test::DialogDriver driver;
    Clock::time_point start;
    driver.when("the confirmation", utility_test::IsMessage("Are you sure you want to duplicate the volume?"),
                [&](HWND d) {
                  start = Clock::now();
                  utility_test::Click(d, utility_test::kDuplicateYes);
                });
    ChooseVolumeOntoF(driver);
    bool completed = false;
    driver.when("the result", utility_test::ResultWith("Volume duplication completed."), [&](HWND d) {
      seconds = Seconds(start);
      auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandlePermanent(utility_test::Control(d, YQEDupMediaResultDlg::kList)));
      completed = list && jov::Utf16ToUtf8(list->GetItemText(1, 1).str()) == std::to_string(files_);
      utility_test::Click(d, IDOK);
    }, 30min);
    ClickDuplicate(driver, 30min);
    return completed && !HasFailure();
  }

  // The library's duplication of the same volume onto F: through a session of its own.
  bool Directly(double& seconds) {
    const Clock::time_point start = Clock::now();
    utility_bench::SessionStarted started;
    const std::shared_ptr<FileOperation> session = utility_bench::StartSession(started);
    if (!session) return false;
    YqeUtilityLib::YQEUtility utility(u"E:", nullptr);
    YqeUtilityLib::YQEUtility::DuplicateFileSummary summary;
    bool rewritable = false;
    uint32_t check = 1;
    std::array<uint32_t, 8> counters{};
    std::vector<YqeUtilityLib::YQEUtility::DuplicateFileResult> results;
    NoProgress progress;
    const bool done = utility.getFilesDuplicateMedia(u"\\", true, summary, true) == 0 &&
                      YqeUtilityLib::YQEUtility::checkReadonly(u"F:\\", session.get()) == 0 &&
                      utility.checkDuplicateMedia(0, u"F:\\", false, rewritable, check, session.get()) == 0 && check == 0 &&
                      utility.doDuplicateMedia(0, 0, 0, u"F:\\", counters, results, false, &progress, session.get()) == 0;
    const bool closed = utility.closeDuplicateMedia(false, session.get()) == 0;
    seconds = Seconds(start);
    session->requestEnd();
    return done && closed && counters[1] == files_;
  }

  uint64_t bytes_ = 0;
  size_t files_ = 0;

 private:
  static void Units(const std::vector<std::string>& cartridges) {
    std::vector<utility_test::UnitSpec> units;
    for (size_t i = 0; i < cartridges.size(); ++i)
      units.push_back({"unit" + std::to_string(i), 8, "ZV00004" + std::to_string(i), cartridges[i]});
    utility_test::WriteUnits(units);
  }
  // The writer handler lets go of the volume and the machine stops.
  void Stop() {
    UnloadFilter();
    WaitHandler();
    HaltRoad();
  }
};

DuplicateBench* bench = nullptr;

void BM_DuplicateVolumeOntoBlankCartridge(benchmark::State& state) {
  double dialog = 0, direct = 0;
  bool dialogFirst = true;
  const char* failed = nullptr;
  for (auto _ : state) {
    for (const bool dialogTurn : {dialogFirst, !dialogFirst}) {
      double seconds = 0;
      if (!bench->BootOntoBlank()) {
        failed = "the machine did not boot";
      } else if (!(dialogTurn ? bench->ThroughDialogs(seconds) : bench->Directly(seconds))) {
        failed = dialogTurn ? "the dialogs did not duplicate the volume" : "the library did not duplicate the volume";
      }
      bench->EndRun();
      if (failed) break;
      (dialogTurn ? dialog : direct) += seconds;
    }
    if (failed) {
      state.SkipWithError(failed);
      break;
    }
    dialogFirst = !dialogFirst;
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["dialog_s"] = dialog / n;
  state.counters["direct_s"] = direct / n;
  if (direct > 0) state.counters["ratio"] = dialog / direct;
  state.SetBytesProcessed(int64_t(state.iterations() * bench->bytes_));
}
BENCHMARK(BM_DuplicateVolumeOntoBlankCartridge)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

// The benchmark runs inside a test of the fixture: the machine (and the test program's log the drive
// manager's steps read) as the Utility's machine tests have them.
TEST_F(DuplicateBench, Run) {
  bench = this;
  benchmark::RunSpecifiedBenchmarks();
  bench = nullptr;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int result = RUN_ALL_TESTS();
  benchmark::Shutdown();
  return result;
}
