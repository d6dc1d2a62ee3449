// The Utility's start as its user starts it, on a machine started as users start it (jovhost with the
// service, eight emulated units holding cartridges, a logon session from session.conf): from the
// launcher's start until the working copy's main window is painted with the eight drives listed on its
// device page. Against the sum, taken in the same iteration on the same machine, of the all-drives scan
// of the drive manager in this process (until its table holds the eight drives) and the start of the
// frames' demonstration program (mfc_frame_demo, until its frame is on screen). The counter "ratio" is
// the Utility's start over that sum. Between iterations the session's logoff ends the copy.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "DriveManager.h"
#include "table_listener.h"
#include "logger/logger.h"
#include "running_machine.h"
#include "../tests/road/utility_debug_log.h"
#include "win32/processes.h"

namespace {

using namespace std::chrono_literals;
using road_test::RunningMachine;
namespace fs = std::filesystem;

constexpr int kUnits = 8;
using Clock = std::chrono::steady_clock;

RunningMachine* machine = nullptr;

// Stops the machine, so that no program of it stays behind.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  if (machine) RunningMachine::Run("jovhost", {"stop"});
  std::abort();
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// "unit3", "c3": appended rather than added to a literal (which GCC's restrict check misreads).
std::string Numbered(const char* stem, int i) {
  std::string name = stem;
  name += std::to_string(i);
  return name;
}

RunningMachine& Machine() {
  if (machine) return *machine;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<road_test::UnitSetUp> units;
  for (int i = 0; i < kUnits; ++i) {
    units.push_back({Numbered("unit", i), Numbered("c", i), {{u"file.txt", "cartridge\n"}}});
  }
  machine = new RunningMachine(units);
  if (!machine->started()) Fail("the machine did not start");
  // The Utility's debug lines, one of which says when the device page has listed the drives, in C:\logs.
  SetUtilityDebugLog();
  for (int i = 0; i < kUnits; ++i) {
    if (!RunningMachine::WaitForSession(Numbered("unit", i))) Fail("a cartridge was not mounted");
  }
  if (!RunningMachine::WaitForService()) Fail("the service did not come up");
  return *machine;
}

// What the Utility's log files gain from now on, read as it comes (the files are not read again whole).
class LogWatch {
 public:
  explicit LogWatch(const RunningMachine& machine) : folder_(machine.root() / "c" / "logs") {
    for (const fs::path& file : Files()) offsets_[file] = fs::file_size(file);
  }
  bool Saw(const std::string& part) {
    for (const fs::path& file : Files()) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(std::streamoff(offsets_[file]));
      const std::string more{std::istreambuf_iterator<char>(in), {}};
      offsets_[file] += more.size();
      fresh_ += more;
    }
    return fresh_.find(part) != std::string::npos;
  }

 private:
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ec)) {
      if (entry.is_regular_file() && entry.path().filename().string().find("JOVUTILITY_") != std::string::npos) {
        files.push_back(entry.path());
      }
    }
    return files;
  }
  fs::path folder_;
  std::map<fs::path, uintmax_t> offsets_;
  std::string fresh_;
};

size_t Running(const std::string& program) {
  const fs::path path = fs::path(JOV_BIN_DIR) / program;
  size_t found = 0;
  for (pid_t pid : jov::win32::ProcessIds()) found += jov::win32::ProcessExecutable(pid) == path;
  return found;
}

void WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > deadline) Fail(what);
    std::this_thread::sleep_for(2ms);
  }
}

// From the launcher's start until the copy's device page has listed the eight drives; the logoff then
// ends the copy and its listener.
double UtilityStart(RunningMachine& machine) {
  LogWatch log(machine);
  const auto start = Clock::now();
  const auto launcher = RunningMachine::Run("JOVUtility", {});
  if (launcher.status != 0) Fail("the launcher failed: " + launcher.err);
  WaitUntil([&] { return log.Saw(std::to_string(kUnits) + " drives listed"); }, "the Utility did not list the drives");
  const double seconds = Seconds(start);
  std::ofstream(machine.root() / "session.conf") << "id=1\n";
  WaitUntil([] { return Running("JOVUtility") == 0 && Running("JOVUtility_Listener") == 0; },
            "the logoff did not end the Utility");
  std::ofstream(machine.root() / "session.conf.new") << "user=" << getuid() << "\n";
  fs::rename(machine.root() / "session.conf.new", machine.root() / "session.conf");
  return seconds;
}

// From the demonstration's start until its frame is on screen (its ready file written).
double FrameDemoStart(RunningMachine& machine) {
  const std::string program = std::string(JOV_BIN_DIR) + "/mfc_frame_demo";
  const fs::path ready = machine.root() / "frame-ready";
  fs::remove(ready);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "frame", ready.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) Fail("mfc_frame_demo did not start");
  WaitUntil([&] { return fs::exists(ready); }, "mfc_frame_demo did not show its frame");
  const double seconds = Seconds(start);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return seconds;
}

// The drive manager's scan of every drive (the table emptied first), until its table holds the eight.
double Scan(DriveManager& manager, TableListener& listener) {
  const size_t tables = listener.tables();
  const auto start = Clock::now();
  manager.postAllUpdate(true);
  if (listener.next(tables) != kUnits) Fail("the table lacks drives");
  return Seconds(start);
}

void BM_UtilityStart(benchmark::State& state) {
  RunningMachine& machine = Machine();
  DriveManager manager;
  TableListener listener;
  manager.setListener(&listener);
  double utility = 0, scan = 0, frame = 0;
  for (auto _ : state) {
    const double s = Scan(manager, listener);
    const double f = FrameDemoStart(machine);
    const double u = UtilityStart(machine);
    scan += s;
    frame += f;
    utility += u;
    state.SetIterationTime(u);
  }
  manager.setListener(nullptr);
  const double n = double(state.iterations());
  state.counters["utility_ms"] = utility / n * 1000;
  state.counters["scan_ms"] = scan / n * 1000;
  state.counters["frame_demo_ms"] = frame / n * 1000;
  state.counters["ratio"] = utility / (scan + frame);
}
BENCHMARK(BM_UtilityStart)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete machine;
  return 0;
}
