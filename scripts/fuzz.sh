#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per harness, default 600] [harness ...]
# The growing corpus of each harness stays in build/fuzz/corpus/<harness>; a crash leaves its input in
# build/fuzz/crashes/. Copy such an input into fuzz/regressions/<harness>/ once it is fixed: CI replays
# every file there (ctest -L fuzz in build/fuzz).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build="$top/build/fuzz"
harnesses=(fuzz_udf_tag fuzz_format fuzz_registry_values fuzz_salvage_record fuzz_fid_walk fuzz_emu_command
           fuzz_volume_descriptors fuzz_metadata_file fuzz_symlink fuzz_fs_cache_records fuzz_cm_records
           fuzz_registry_store fuzz_divar_replies fuzz_filter_port fuzz_host_control)
[ $# -gt 0 ] && harnesses=("$@")
jobs=${JOBS:-3}
modules="platform/base;platform/testsupport;platform/registry;platform/win32;platform/kernel;platform/fltmgr;platform/storage;emu;emu/storage;win/rwkudfsr"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_FUZZ=ON \
  -DJOV_MODULES="$modules" >/dev/null
cmake --build "$build" -j "$jobs" --target "${harnesses[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes"
status=0
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h"
  echo "== $h: $seconds s"
  "$build/bin/$h" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$h-" \
    "$build/corpus/$h" "$build/fuzz/seeds/$h" "$top/fuzz/regressions/$h" || status=1
done
exit $status
