#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Benchmarks are built too (so they keep compiling) but not run. Extra arguments go to ctest
# (for example: -R Registry, or -L emu/storage for one module's tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# platform/ stays below the units, the drivers and the machine.
bash "$top/scripts/check-layers.sh"
bash "$top/scripts/install-deps.sh"
build="$top/build/test"
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_SANITIZE=ON -DJOV_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest -j "$jobs" --output-on-failure --no-tests=error "$@"
# The clang build of the fuzz harnesses (and of the driver's test fixtures), a short run of each
# harness, and the replay of their seeds and regression inputs.
[ $# -eq 0 ] && bash "$top/scripts/fuzz-ci.sh"
