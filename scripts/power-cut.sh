#!/usr/bin/env bash
# The full power-cut sweep of the write road: a copy job runs through the minifilter and the writer
# handler onto an emulated unit that loses its power after its Nth write, for every N of a small job
# and for a spread of N over a larger one; after each cut a new machine mounts the cartridge and
# checks it (the test PowerCut.ConfirmedFilesSurviveACutAtAnyWrite, whose CI run is a short sweep).
# Prints, per job, how many points it tried and how many held; exits non-zero when a point failed.
#   scripts/power-cut.sh            builds what the sweep needs in build/power-cut, then runs it
#   JOV_BUILD=<folder> ...          uses that configured build folder instead
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${JOV_BUILD:-"$top/build/power-cut"}
if [ -z "${JOV_BUILD:-}" ]; then
  bash "$top/scripts/install-deps.sh"
  modules="platform/base;platform/testsupport;platform/registry;platform/win32;platform/kernel;platform/fltmgr"
  modules+=";platform/storage;emu;emu/storage;machine;import/logger;include;win/rwkudfsr;win/minifilter"
  modules+=";win/RwkWriterHandler;win/YQEService;project/RWKWriter;project/RWKCoreAPI;tools"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOV_SANITIZE=OFF \
    -DJOV_MODULES="$modules" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target writer_handler_road_tests >/dev/null
echo "power-cut: the full sweep (a few minutes)"
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
JOV_POWER_CUT_FULL=1 "$build/bin/writer_handler_road_tests" --gtest_filter='PowerCut.*' >"$log" 2>&1 || status=$?
grep '^power-cut: ' "$log" || true
if [ "$status" -ne 0 ]; then
  # The points that failed and what each found.
  grep -E 'power cut after write|Failure|Value of|Actual|size' "$log" | head -200
  echo "power-cut: FAILED (exit $status)"
  exit 1
fi
tried=$(grep -o 'tried [0-9]*' "$log" | awk '{s+=$2} END {print s+0}')
held=$(grep -o 'held [0-9]*' "$log" | awk '{s+=$2} END {print s+0}')
echo "power-cut: $held of $tried points held"
[ "$tried" -gt 0 ] && [ "$tried" -eq "$held" ]
