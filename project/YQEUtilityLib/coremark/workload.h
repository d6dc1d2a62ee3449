// The protocol of a benchmark workload library: one entry point, called with the arguments "-c<n>"
// (contexts), "-w<n>" (workers), "-i<n>" (iterations) and "-v<n>" (verify) and the caller's print
// callback. The workload runs its iterations on its workers at once, hands its output texts to the
// callback with kind 0 (among them "<name>:iterations=<n>" and "<name>:time(secs)=<s>", the wall-clock
// time of the whole run) and asks to exit through the callback with a non-zero kind and its exit code
// when it cannot run. The callback may throw to end the run; it is called on the entry point's thread
// only.
//
// The system check divides each workload's rate (iterations a second) by a fixed reference rate and
// scores the host by the geometric mean of those ratios times 1000 (3500 or lower: too slow for any
// drive; 7000 and 9000: for the second and third generation). An iteration's weight (the number of
// times it runs its kernel) is set so that one core of a current desktop processor does three times the
// reference rate: with the check's four workers a four-core host of that class scores about 12000, two
// such cores about 6000, and one core shared with another busy program about 1500.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using CoreMarkPrint = void (*)(uint32_t kind, int32_t exitCode, const char* text);

namespace coremark {

// The number given with an argument "-<letter><n>"; `otherwise` when there is none.
inline int option(int argc, char** argv, char letter, int otherwise) {
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == letter) return std::max(1, std::atoi(argv[i] + 2));
  }
  return otherwise;
}

// Runs "-i<n>" iterations (at least one), each `weight` runs of `kernel`, spread over the workers (as
// many as "-w<n>" asks, at most one per context of "-c<n>"); kernel returns false when its result is
// wrong.
inline int runWorkload(const char* name, int argc, char** argv, CoreMarkPrint print, int weight,
                       const std::function<bool()>& kernel) {
  const int iterations = option(argc, argv, 'i', 1);
  const int workers = std::min(option(argc, argv, 'w', 1), option(argc, argv, 'c', 1));
  std::atomic<int> next{0};
  std::atomic<bool> wrong{false};
  auto work = [&] {
    while (!wrong && next.fetch_add(1) < iterations) {
      for (int i = 0; i < weight; ++i) {
        if (!kernel()) {
          wrong = true;
          return;
        }
      }
    }
  };
  char line[128];
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (wrong) {
    std::snprintf(line, sizeof line, "%s: wrong result", name);
    print(0, 0, line);
    print(1, 1, nullptr);
    return 1;
  }
  std::snprintf(line, sizeof line, "%s:iterations=%d", name, iterations);
  print(0, 0, line);
  std::snprintf(line, sizeof line, "%s:time(secs)=%.6f", name, seconds);
  print(0, 0, line);
  return 0;
}

}  // namespace coremark
