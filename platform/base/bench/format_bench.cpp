// The formatter on a typical log line, wide and narrow, against snprintf of the same narrow line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "base/format.h"

namespace {

constexpr uint16_t kHour = 9, kMinute = 5, kSecond = 7, kMilli = 31;
constexpr int kLine = 77;
constexpr long long kValue = 1234567890123;

void FormatWide(benchmark::State& state) {
  for (auto _ : state) {
    auto line = jov::Format(u"[%lc] [%02hu:%02hu:%02hu:%03hu.000] %s(%d) %s: value=%I64d path=%ws", u'I',
                            kHour, kMinute, kSecond, kMilli, u"worker.cpp", kLine, u"Worker::run",
                            kValue, u"E:\\archive\\2024\\disc-0001\\file.dat");
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(FormatWide);

void FormatNarrow(benchmark::State& state) {
  for (auto _ : state) {
    auto line = jov::Format("[%lc] [%02hu:%02hu:%02hu:%03hu.000] %s(%d) %s: value=%I64d path=%ws", u'I',
                            kHour, kMinute, kSecond, kMilli, "worker.cpp", kLine, "Worker::run", kValue,
                            u"E:\\archive\\2024\\disc-0001\\file.dat");
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(FormatNarrow);

void Snprintf(benchmark::State& state) {
  char buffer[4097];
  for (auto _ : state) {
    const int n = std::snprintf(buffer, sizeof buffer,
                                "[%c] [%02hu:%02hu:%02hu:%03hu.000] %s(%d) %s: value=%lld path=%s", 'I',
                                kHour, kMinute, kSecond, kMilli, "worker.cpp", kLine, "Worker::run",
                                kValue, "E:\\archive\\2024\\disc-0001\\file.dat");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(Snprintf);

}  // namespace

BENCHMARK_MAIN();
