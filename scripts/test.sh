#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer (scripts/configure-test.sh)
# and runs every test, the replay of the fuzz harnesses' seeds and regression inputs among them, then a
# short run of each harness.
# Benchmark sources are compiled (so they keep compiling) but not linked or run (scripts/bench-build.sh),
# in the same batches as a release tree compiles them (scripts/check-batches.sh).
# Extra arguments go to ctest (for example: -R Registry, or -L emu/storage for one module's
# tests). Each phase ends with a line "== <phase>: <seconds> s" (scripts/ci-time.sh reads them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# platform/ stays below the units, the drivers and the machine.
bash "$top/scripts/check-layers.sh"
bash "$top/scripts/install-deps.sh"
# The documents name only programs, scripts and pictures that exist.
bash "$top/scripts/check-docs.sh"
build="$top/build/test"
jobs=$(nproc)
phase_start=$SECONDS
phase() {
  echo "== $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
bash "$top/scripts/configure-test.sh" "$build"
phase configure
# The project's own code builds without a compiler warning (third-party headers are system headers):
# a warning fails the run. The compiler cache replays an object's warnings, so a build from a fresh
# clone shows them all; a -Werror flag would change every object's cache key.
cmake --build "$build" -j "$jobs" 2>&1 | tee "$build/build-output.log"
if grep -q ': warning:' "$build/build-output.log"; then
  grep ': warning:' "$build/build-output.log" | sort -u
  echo "== the build has compiler warnings (above)"
  exit 1
fi
# A release tree's batches (the benchmarks' sources) are batches the test build has just compiled.
bash "$top/scripts/check-batches.sh" "$build"
phase build
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Twice as many tests as cores: many of them wait on other processes, devices and timers.
# A failed test shows its output, up to 1 MiB of it: its start (the failed checks) and its end (the
# summary and a sanitizer's report at exit) are kept, the middle is cut.
# A test that fails is run once more; its first failure stays in the log, and the tests that passed
# only when run again are named at the very end of the output, one line each (a race that shows only
# under load is not hidden by its retry).
log="$build/ctest-output.log"
retried() {
  [ -f "$log" ] || return 0
  # A result line of a test that failed (or timed out) and one of the same test that passed later.
  awk 'match($0, /Test +#[0-9]+: [^ ]+ /) {
         name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name); sub(/ $/, "", name)
         if ($0 ~ /\*\*\*/) failed[name] = 1
         else if ($0 ~ / Passed /) if (name in failed) print name
       }' "$log" | sort -u | sed 's/^/== passed only when run again: /'
}
trap retried EXIT
# CTest starts the longest suites first when it knows their times: a fresh build folder takes them from
# scripts/ctest-costs.txt (the times of a whole run), so that no long suite starts last on a small machine.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp "$top/scripts/ctest-costs.txt" "$costs"
fi
(cd "$build" && ctest -j "$((jobs * 2))" --output-on-failure --test-output-size-failed 1048576 \
  --test-output-truncation middle --no-tests=error --repeat until-pass:2 "$@") 2>&1 | tee "$log"
# The slowest suites of this run, with their times.
echo "== the slowest suites:"
# sed, not head, takes the first 15: it reads the whole list, so sort never writes into a closed pipe
# (SIGPIPE would end this script under pipefail).
sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" | sort -rn | sed -n '1,15s/^/   /p'
phase tests
if [ $# -eq 0 ]; then
  bash "$top/scripts/fuzz-ci.sh" "$build"
fi
