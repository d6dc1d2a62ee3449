#!/usr/bin/env bash
# CI's part of the fuzzing: one clang build of the libraries under the harnesses, shared by all of
# them; replays every seed and regression input, and runs each harness for a few seconds
# (FUZZ_SECONDS, default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
jobs=$(nproc)
modules="platform/base;platform/testsupport;platform/registry;platform/win32;platform/kernel;platform/storage;emu;emu/storage;win/rwkudfsr"
harnesses=(fuzz_udf_tag fuzz_format fuzz_registry_values fuzz_salvage_record fuzz_fid_walk fuzz_emu_command
           fuzz_volume_descriptors fuzz_metadata_file fuzz_symlink fuzz_fs_cache_records fuzz_cm_records
           fuzz_registry_store fuzz_divar_replies)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_FUZZ=ON \
  -DJOV_MODULES="$modules" >/dev/null
start=$SECONDS
cmake --build "$build" -j "$jobs" --target "${harnesses[@]}"
echo "== fuzz build: $((SECONDS - start)) s"
start=$SECONDS
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest -j "$jobs" -L fuzz --output-on-failure --no-tests=error)
seconds=${FUZZ_SECONDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h"
  echo "-- $h: $seconds s"
  "$build/bin/$h" -max_total_time="$seconds" -artifact_prefix="$build/$h-crash-" "$work/$h" \
    "$build/fuzz/seeds/$h" "$top/fuzz/regressions/$h" 2>&1 | tail -2
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$h found a crash: $build/$h-crash-*"; exit 1; }
done
echo "== fuzz run: $((SECONDS - start)) s"
