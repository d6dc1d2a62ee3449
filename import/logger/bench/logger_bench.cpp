// One log line end to end (format, file choice, cross-process lock, write), in one process and in
// four processes writing into one folder, against the same lines written with fprintf in the same run.
// The fprintf reference flushes every line, as a log that other processes append to must.
//
// The four-process cases start this program again as children: "--child log|fprintf <lines>".
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/machine.h"
#include "logger/logger.h"
#include "testsupport/temp_machine.h"

namespace {

void logLine(int i) {
  DRULLogger::writeLog(1, DRULLogger::LogInfo, 1, u"C:\\work\\src\\Engine\\JobManager.cpp", u"JobManager::reportOutput",
                       412, u"copied %s to %hs: %d bytes, result=0x%08X", u"C:\\data\\file.bin", "E:\\TARVO\\USERDATA",
                       i, 0);
}

void printLine(FILE* file, int i) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm t{};
  localtime_r(&now.tv_sec, &t);
  std::fprintf(file,
               "[I] [%02d:%02d:%02d:%03d.000] PID:%d JobManager.cpp:412 JobManager::reportOutput() copied %s to %s: "
               "%d bytes, result=0x%08X\r\n",
               t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(now.tv_nsec / 1000000), getpid(), "C:\\data\\file.bin",
               "E:\\TARVO\\USERDATA", i, 0);
  std::fflush(file);
}

std::string referencePath() { return (jov::MachineRoot() / "reference.log").string(); }

// Writes `lines` lines the one way or the other; the machine root comes from JOV_ROOT.
int runChild(const char* kind, int lines) {
  DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
  if (std::strcmp(kind, "log") == 0) {
    for (int i = 0; i < lines; ++i) logLine(i);
    return 0;
  }
  FILE* file = std::fopen(referencePath().c_str(), "a");
  if (!file) return 1;
  for (int i = 0; i < lines; ++i) printLine(file, i);
  std::fclose(file);
  return 0;
}

// The machine of the benchmarks, with drive C: inside it (the Divar's folder is on C:).
jov::testing::TempMachine& machine() {
  static jov::testing::TempMachine m;
  static const bool drive = [] {
    setenv("JOV_DRIVE_C", (m.root() / "c").c_str(), 1);
    return true;
  }();
  (void)drive;
  return m;
}

void BM_LogLine(benchmark::State& state) {
  machine();
  DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
  int i = 0;
  for (auto _ : state) logLine(i++);
  state.SetItemsProcessed(state.iterations());
}

void BM_FprintfLine(benchmark::State& state) {
  machine();
  FILE* file = std::fopen(referencePath().c_str(), "a");
  int i = 0;
  for (auto _ : state) printLine(file, i++);
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}

// Four processes, each writing state.range(0) lines; the time is the whole run's.
void runFourProcesses(benchmark::State& state, const char* kind) {
  machine();
  const std::string self = jov::testing::SiblingBinary("logger_bench").string();
  const std::string lines = std::to_string(state.range(0));
  for (auto _ : state) {
    pid_t children[4];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        execl(self.c_str(), self.c_str(), "--child", kind, lines.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("child failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 4 * state.range(0));
}

void BM_LogLine4Processes(benchmark::State& state) { runFourProcesses(state, "log"); }
void BM_FprintfLine4Processes(benchmark::State& state) { runFourProcesses(state, "fprintf"); }

BENCHMARK(BM_FprintfLine);
BENCHMARK(BM_LogLine);
BENCHMARK(BM_FprintfLine4Processes)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLine4Processes)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
