// The crash dump of a program of a 1 GiB heap and four waiting threads: the service's dump (each
// thread's registers and stack, the memory the stacks point into, the module list) against gcore's
// core of the whole process. The counters give each dump's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "stack_dump.h"

extern char** environ;

namespace {

// The dump target, running until the benchmark ends, once it has filled its heap.
struct Target {
  pid_t pid = -1;
  Target() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = std::string(JOV_DUMP_TARGET_DIR) + "/JOVFiler";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("1024"), const_cast<char*>("4"), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char ready[6] = {};
    if (read(out[0], ready, sizeof ready) != sizeof ready) pid = -1;  // "ready\n"
    close(out[0]);
  }
  ~Target() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string Scratch(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_ServiceDump(benchmark::State& state) {
  Target target;
  if (target.pid <= 0) return state.SkipWithError("the dump target did not start");
  const std::string path = Scratch("jov-bench-dump.dmp");
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const YQEServiceGlobal::StackDumpOutcome outcome = YQEServiceGlobal::WriteStackDump(target.pid, fd);
    close(fd);
    if (!outcome.ok) return state.SkipWithError(outcome.error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  unlink(path.c_str());
}
BENCHMARK(BM_ServiceDump)->Unit(benchmark::kMillisecond);

void BM_GcoreOfTheWholeProcess(benchmark::State& state) {
  Target target;
  if (target.pid <= 0) return state.SkipWithError("the dump target did not start");
  const std::string prefix = Scratch("jov-bench-core");
  const std::string core = prefix + "." + std::to_string(target.pid);
  for (auto _ : state) {
    const std::string command = "/usr/bin/gcore -o " + prefix + " " + std::to_string(target.pid) + " >/dev/null 2>&1";
    if (system(command.c_str()) != 0) return state.SkipWithError("gcore failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(core));
  unlink(core.c_str());
}
BENCHMARK(BM_GcoreOfTheWholeProcess)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
