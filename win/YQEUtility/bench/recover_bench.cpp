// Recovering a damaged file of 1 GiB into a local folder: through the file recovery dialog (the file
// dropped on its list, Perform recovery pressed, its helper session started and the run ended with
// "Recovery completed") against the library's doRecoveryFile writing the same file into the same
// folder through a file-operation session of its own (the helper instance started likewise), in the
// same run. The cartridge is written once, with its parity, by the writer library on a machine booted
// in the benchmark's process; one RUB of the file reads with a medium error. Each side's time runs from
// the start of its helper session to the recovered file's close; the counter "ratio" is the dialog's
// time over the library's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "YQEMessageBoxImpl.h"
#include "YQERecoverDlg.h"
#include "dialog_driver.h"
#include "helper_session.h"
#include "parity_files.h"
#include "testsupport/temp_machine.h"
#include "ui/user.h"

namespace {

using utility_test::ParityFiles;
using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = size_t{1} << 30;
const std::u16string kName = u"big.bin";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class NoTables : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap&) override {}
};

// The dialog of E: in mode 1, the file dropped, recovered into C:\out; false when it did not complete.
bool RecoverThroughDialog(DriveManager& manager, double& seconds) {
  YQERecoverDlg dialog(u'E', 1, nullptr, nullptr, &manager);
  dialog.m_chooseFolder = [](std::u16string& folder, uint32_t& code, uint64_t& freeSpace) {
    folder = u"C:\\out";
    code = 0;
    freeSpace = uint64_t{1} << 40;
    return true;
  };
  auto idle = [&](size_t count) {
    return [&dialog, count](HWND d) {
      return d == dialog.m_hWnd && dialog.idle() && !dialog.running() && dialog.targets().size() == count;
    };
  };
  Clock::time_point start;
  utility_test::DialogDriver driver;
  driver.when("the dialog", idle(0), [&](HWND) {
    jov::user::DropFiles(dialog.GetDlgItem(YQERecoverDlg::kList)->m_hWnd, {u"E:\\" + kName}, {20, 40});
  });
  driver.when("the dropped file", idle(1), [&](HWND w) {
    start = Clock::now();
    utility_test::Click(w, IDOK);
  });
  driver.when(
      "the end of the recovery",
      [&](HWND w) { return idle(1)(w) && dialog.targets()[0]->status != u"Before execution"; },
      [&](HWND w) {
        seconds = Seconds(start);
        utility_test::Click(w, IDCANCEL);
      },
      std::chrono::minutes(10));
  driver.answer(YQEMessageBoxImpl::kOkButton);  // Yes to quitting
  dialog.DoModal();
  return !dialog.targets().empty() && dialog.targets()[0]->status == u"Recovery completed";
}

// The library's recovery through a file-operation session started for it.
bool RecoverDirectly(double& seconds) {
  const Clock::time_point start = Clock::now();
  utility_bench::SessionStarted started;
  const std::shared_ptr<FileOperation> session = utility_bench::StartSession(started);
  if (!session) return false;
  YqeUtilityLib::YQEUtility utility(u"E:", nullptr);
  std::u16string output;
  const uint32_t result = utility.doRecoveryFile(u"\\" + kName, u"C:\\out", nullptr, &output, session.get());
  seconds = Seconds(start);
  session->requestEnd();
  return result == 0;
}

void BM_RecoverDamagedFile(benchmark::State& state) {
  ParityFiles cartridge;
  const std::filesystem::path out = cartridge.root() / "c" / "out";
  std::filesystem::create_directories(out);
  std::ofstream(cartridge.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
  JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
  const ParityFiles::Bytes original = ParityFiles::pattern(kFileBytes, 77);
  cartridge.write({{kName, original}});
  cartridge.damage(kName, 1);
  cartridge.readOnce();
  const std::string digest = ParityFiles::md5(original);
  const std::filesystem::path recovered = out / jov::Utf16ToUtf8(kName);
  // The recovered file's digest; the file goes, so that the next run writes it anew.
  auto takeRecovered = [&] {
    std::ifstream in(recovered, std::ios::binary);
    const std::string md5 = ParityFiles::md5(ParityFiles::Bytes(std::istreambuf_iterator<char>(in), {}));
    std::filesystem::remove(recovered);
    return md5;
  };

  NoTables tables;
  DriveManager manager;
  manager.setListener(&tables);
  manager.postAllUpdate(true);
  for (int i = 0; i < 600 && manager.getDriveInfoList().empty(); ++i) Sleep(100);
  double dialog = 0, direct = 0;
  bool dialogFirst = true;
  // One side recovers after the other, taking turns at going first.
  const char* failed = nullptr;
  for (auto _ : state) {
    for (bool dialogTurn : {dialogFirst, !dialogFirst}) {
      double seconds = 0;
      const bool done = dialogTurn ? RecoverThroughDialog(manager, seconds) : RecoverDirectly(seconds);
      if (!done || takeRecovered() != digest) {
        failed = dialogTurn ? "the dialog did not recover the file" : "the library did not recover the file";
        break;
      }
      (dialogTurn ? dialog : direct) += seconds;
    }
    if (failed) {
      state.SkipWithError(failed);
      break;
    }
    dialogFirst = !dialogFirst;
  }
  state.counters["dialog_s"] = dialog / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["direct_s"] = direct / double(std::max<int64_t>(state.iterations(), 1));
  if (direct > 0) state.counters["ratio"] = dialog / direct;
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
  cartridge.clearFaults();
  JOVUserModeDialog::helperProgram().clear();
}
BENCHMARK(BM_RecoverDamagedFile)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
