#!/usr/bin/env bash
# The kill road at full scale: the road test that kills the kernel host, and the service, with kill -9
# at three moments of a copy through the mount (a file written and not yet fsynced, fsynced and not yet
# closed, closed), run with the Release programs on copies of 2,000 files each fsynced and closed. After
# the machine starts again every file whose fsync and close succeeded must read back with its MD5, and
# nothing may be left under the mount point. CI runs the same test with 24 files under the sanitizers.
#   scripts/bench-kill-road.sh [<files per copy>]
# Builds the road test program in build/bench-release (Release, no sanitizers) and prints, for each
# victim, the files confirmed and read back intact, the test's verdict and its time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
files=${1:-2000}
build="$repo/build/bench-release"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJOV_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-3}" --target writer_handler_road_tests >/dev/null
status=0
for victim in Service KernelHost; do
  start=$(date +%s.%N)
  set +e
  out=$(JOV_KILL_ROAD_FILES=$files "$build/bin/writer_handler_road_tests" \
        --gtest_filter="Victims/KillRoad.*/$victim" 2>&1)
  rc=$?
  set -e
  end=$(date +%s.%N)
  figures=$(grep '^kill road:' <<<"$out" || echo "kill road: no figures")
  verdict=$([[ $rc == 0 ]] && echo passed || echo FAILED)
  printf '%-10s %s; %s in %.0f s\n' "$victim" "$figures" "$verdict" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')"
  if [[ $rc != 0 ]]; then
    grep -E 'Failure|Expected|Which is|actual|kill road' <<<"$out" | head -40
    status=1
  fi
done
exit $status
