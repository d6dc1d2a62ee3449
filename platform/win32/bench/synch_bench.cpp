// Two threads handing a turn back and forth: through two auto-reset events of the machine's object
// table (SetEvent, WaitForSingleObject), against a mutex and two condition variables of the process
// (the baseline). Besides the time, each reports the process's voluntary context switches per round
// trip: a wake that finds the table still locked by its waker costs a second sleep and shows there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testsupport/temp_machine.h"
#include "win32/windows.h"

namespace {

long Switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

void ReportSwitches(benchmark::State& state, long before) {
  state.counters["switches"] = static_cast<double>(Switches() - before) / static_cast<double>(state.iterations());
}

void BM_EventPingPong(benchmark::State& state) {
  jov::testing::TempMachine machine;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      if (stop) return;
      SetEvent(pong);
    }
  });
  const long before = Switches();
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  ReportSwitches(state, before);
  stop = true;
  SetEvent(ping);
  other.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_ConditionPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0;  // 0: this thread's, 1: the other's, 2: the end
  std::thread other([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return turn != 0; });
      if (turn == 2) return;
      turn = 0;
      changed.notify_all();
    }
  });
  const long before = Switches();
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    turn = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return turn == 0; });
  }
  ReportSwitches(state, before);
  {
    std::lock_guard lock(mutex);
    turn = 2;
  }
  changed.notify_all();
  other.join();
}
BENCHMARK(BM_ConditionPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
