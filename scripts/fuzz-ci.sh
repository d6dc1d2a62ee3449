#!/usr/bin/env bash
# CI's part of the fuzzing: runs each libFuzzer harness of the test build for a few seconds
# (FUZZ_SECONDS, default 5) from its seeds and regression inputs. The replay of those inputs is a CTest
# test of the same build (label fuzz). Builds the harnesses first if the test build lacks them.
#   scripts/fuzz-ci.sh [build dir, default build/test]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
harnesses=(fuzz_udf_tag fuzz_format fuzz_registry_values fuzz_salvage_record fuzz_fid_walk fuzz_emu_command
           fuzz_volume_descriptors fuzz_metadata_file fuzz_symlink fuzz_fs_cache_records fuzz_cm_records
           fuzz_registry_store fuzz_divar_replies fuzz_filter_port fuzz_host_control fuzz_call_slot)
if [ ! -x "$build/bin/${harnesses[0]}" ]; then
  bash "$top/scripts/configure-test.sh" "$build"
  cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}"
fi
start=$SECONDS
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
seconds=${FUZZ_SECONDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One harness a core at a time: each still runs its full time.
run_one() {
  local h=$1
  mkdir -p "$work/$h"
  "$build/bin/$h" -max_total_time="$seconds" -artifact_prefix="$build/$h-crash-" "$work/$h" \
    "$build/fuzz/seeds/$h" "$top/fuzz/regressions/$h" >"$work/$h.log" 2>&1
  echo $? >"$work/$h.status"
}
running=0
for h in "${harnesses[@]}"; do
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
failed=0
for h in "${harnesses[@]}"; do
  echo "-- $h: $seconds s"
  tail -2 "$work/$h.log"
  if [ "$(cat "$work/$h.status")" -ne 0 ]; then
    echo "$h found a crash: $build/$h-crash-*"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "== fuzz run: $((SECONDS - start)) s"
