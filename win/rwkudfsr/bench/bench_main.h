// The main of a benchmark program whose benchmarks share one fixture: set up before the first benchmark
// and torn down after the last, reached by the benchmarks through the pointer handed in.
#pragma once

#include <benchmark/benchmark.h>

template <class Fixture>
int RunBenchmarksAround(int argc, char** argv, Fixture*& shared) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture setup;
  shared = &setup;
  setup.Up();
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  shared = nullptr;
  return 0;
}
