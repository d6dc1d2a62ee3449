#!/usr/bin/env bash
# Configures the test build (default build/test): clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz harnesses built beside the tests from the same libraries.
# Each target's sources are compiled in batches of eight (a unity build; cmake/JovUnity.cmake lists the
# sources compiled on their own).
#   scripts/configure-test.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
# A build folder configured for another compiler cannot switch: start it afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_SANITIZE=ON \
  -DJOV_FUZZ_HARNESSES=ON \
  -DJOV_BENCHMARKS=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null
