// The protocol of a benchmark workload library: one entry point, called with the arguments "-c<n>"
// (contexts), "-w<n>" (workers), "-i<n>" (iterations) and "-v<n>" (verify) and the caller's print
// callback. The workload runs its body the given number of times, hands its output texts to the
// callback with kind 0 (among them "<name>:iterations=<n>" and "<name>:time(secs)=<s>") and asks
// to exit through the callback with a non-zero kind and its exit code when it cannot run. The
// callback may throw to end the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using CoreMarkPrint = void (*)(uint32_t kind, int32_t exitCode, const char* text);

namespace coremark {

// Runs `body` as often as "-i<n>" says (at least once); body returns false when its result is wrong.
inline int runWorkload(const char* name, int argc, char** argv, CoreMarkPrint print, const std::function<bool()>& body) {
  int iterations = 1;
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (std::strncmp(argv[i], "-i", 2) == 0) iterations = std::max(1, std::atoi(argv[i] + 2));
  }
  char line[128];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    if (!body()) {
      std::snprintf(line, sizeof line, "%s: wrong result", name);
      print(0, 0, line);
      print(1, 1, nullptr);
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::snprintf(line, sizeof line, "%s:iterations=%d", name, iterations);
  print(0, 0, line);
  std::snprintf(line, sizeof line, "%s:time(secs)=%.6f", name, seconds);
  print(0, 0, line);
  return 0;
}

}  // namespace coremark
