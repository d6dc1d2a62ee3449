#!/usr/bin/env bash
# Builds every benchmark program in a Release tree of its own (build/bench); the test build only
# compiles their sources. Extra arguments name benchmark targets to build instead of all of them.
# Run one afterwards from build/bench/bin (for example: build/bench/bin/writer_bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build/bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJOV_BENCHMARKS=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
