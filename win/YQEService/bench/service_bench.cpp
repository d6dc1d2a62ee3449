// The service's two roads against what they are built of:
// - "RwkPortEvent" to a running writer handler (the worker's wake, the drive enumeration, the
//   recognition open, the port name, the start) against starting and reaping an empty program;
// - the relay "Global\YqeShowUtilityEvent" to "Global\YQEEventFromService_Launcher" against one
//   SetEvent answered by a thread that waits for it.
// The drives are stood in (the kernel host does not serve filter-instance searches to other
// processes yet); the writer handler is the stand-in program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "service_module.h"
#include "testsupport/temp_machine.h"
#include "win32/windows.h"

extern char** environ;

namespace {

using namespace YQEServiceGlobal;

struct OneDrive : DriveAccess {
  std::atomic<int> mount{0};
  DWORD LogicalDrives() override { return (1u << 2) | (1u << 4); }
  HRESULT VolumeInstanceNames(WCHAR letter, std::vector<std::u16string>* names, bool* first) override {
    *first = false;
    if (letter == u'E') names->push_back(u"JOVMF INSTANCE");
    return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  }
  void RecognitionOpen(WCHAR) override {}
  HRESULT PortName(WCHAR, std::u16string* name) override {
    *name = u"\\FileSystem\\Filters\\RWKPORT_" + std::u16string(1, u'A' + mount % 26) + std::u16string(1, u'a' + mount / 26 % 26);
    return S_OK;
  }
};

// A machine with the service's folder at the stand-ins and a logon session of this user.
struct Machine {
  jov::testing::TempMachine machine;
  Machine() {
    CYQEServiceModule::RegisterAppId(true, std::filesystem::path(JOV_STAND_IN_DIR) / "JOVService");
    setenv("JOV_STANDIN_SIGNAL", "BenchWriterHandlerStarted", 1);
  }
};

void BM_PortEventToWriterHandler(benchmark::State& state) {
  Machine machine;
  auto drives = std::make_unique<OneDrive>();
  OneDrive* d = drives.get();
  CYQEServiceModule module(std::move(drives), [] { return std::vector<std::string>{}; });
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, u"BenchWriterHandlerStarted");
  if (FAILED(module.Initialise())) {
    state.SkipWithError("start-up failed");
    return;
  }
  HANDLE port = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"RwkPortEvent");
  for (auto _ : state) {
    ++d->mount;  // a new cartridge: a new port name
    SetEvent(port);
    WaitForSingleObject(started, INFINITE);
  }
  module.CleanUp();
  CloseHandle(port);
  CloseHandle(started);
}
BENCHMARK(BM_PortEventToWriterHandler)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StartAndReapEmptyProgram(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_StartAndReapEmptyProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The stand-in writer handler alone, started and reaped: the part of the port-event road that is the
// program's own start (the machine's object table, the record).
void BM_StartAndReapStandInWriterHandler(benchmark::State& state) {
  Machine machine;
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, u"BenchWriterHandlerStarted");
  const std::string program = std::string(JOV_STAND_IN_DIR) + "/JOVWriterHandler";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("E,"), const_cast<char*>("0"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  CloseHandle(started);
}
BENCHMARK(BM_StartAndReapStandInWriterHandler)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RelayShowUtility(benchmark::State& state) {
  Machine machine;
  CYQEServiceModule module(std::make_unique<OneDrive>(), [] { return std::vector<std::string>{}; });
  if (FAILED(module.Initialise())) {
    state.SkipWithError("start-up failed");
    return;
  }
  HANDLE show = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\YqeShowUtilityEvent");
  HANDLE front = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\YQEEventFromService_Launcher");
  for (auto _ : state) {
    SetEvent(show);
    WaitForSingleObject(front, INFINITE);
  }
  module.CleanUp();
  CloseHandle(show);
  CloseHandle(front);
}
BENCHMARK(BM_RelayShowUtility)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SetEventAnsweredByAThread(benchmark::State& state) {
  jov::testing::TempMachine machine;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"BenchPing");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"BenchPong");
  std::atomic<bool> done{false};
  std::thread echo([&] {
    while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !done) SetEvent(pong);
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  done = true;
  SetEvent(ping);
  echo.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_SetEventAnsweredByAThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
