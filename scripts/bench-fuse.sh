#!/usr/bin/env bash
# The FUSE mount's speed against local files: `cat` of a 1 GiB file (read from the unit, and again
# from the kernel's cache) and `find` over 100,000 entries (names only, and with each entry's size
# and time), each through the mount and on the same disk.
# Builds the Release benchmark in build/bench (or $1) and prints each pair's ratio (local time /
# mount time: 1 is as fast as local files).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
modules="platform/base;platform/testsupport;platform/registry;platform/win32;platform/kernel;platform/fltmgr"
modules+=";platform/storage;emu;emu/storage;machine;import/logger;include;win/rwkudfsr;win/minifilter;tools"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJOV_BENCHMARKS=ON -DJOV_MODULES="$modules" >/dev/null
cmake --build "$build" -j4 --target fuse_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/fuse_bench" --benchmark_format=csv 2>/dev/null | tee /dev/stderr | grep '^"BM_' > "$out"
time_of() { awk -F, -v n="\"BM_$1" 'index($1, n "/") == 1 {print $3}' "$out"; }
for what in Cat CatCached Find FindSizes; do
  fuse=$(time_of "Fuse$what")
  local_=$(time_of "Local${what%Cached}")
  awk -v w="$what" -v f="$fuse" -v l="$local_" \
    'BEGIN {printf "%-10s mount %9.1f ms  local %9.1f ms  ratio %.3f\n", w, f, l, l / f}'
done
