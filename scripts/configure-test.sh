#!/usr/bin/env bash
# Configures the test build (default build/test): clang with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, so that the same build gives the tests and the fuzz harnesses.
#   scripts/configure-test.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
# A build folder configured for another compiler cannot switch: start it afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_FUZZ=ON \
  -DJOV_BENCHMARKS=OFF >/dev/null
