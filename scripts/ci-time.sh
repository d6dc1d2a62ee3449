#!/usr/bin/env bash
# Times CI on a machine of two cores: .ci/run in a fresh clone of this checkout's HEAD, pinned to two
# cores (taskset -c 0,1), first with an empty compiler cache, then in a second fresh clone with the
# cache the first one filled. Prints the wall time of each phase (configure, build, tests, fuzz run),
# the whole run, the test build's size on disk and the tests that passed only when run again. Logs stay
# in the printed folder.
#   bash scripts/ci-time.sh [--warm-runs N] [--cache DIR] [cores, default 0,1]
# --warm-runs N: N runs with the warm cache, one after the other, each in a fresh clone (default 1), so
# that a hang or a failure that comes one run in several is seen before it lands.
# --cache DIR: a compiler cache that is already warm (a developer's own); the cold run is skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
warm_runs=1
cache=
while [ $# -gt 1 ]; do
  case $1 in
    --warm-runs) warm_runs=$2 ;;
    --cache) cache=$2 ;;
    *) break ;;
  esac
  shift 2
done
cores=${1:-0,1}
work=$(mktemp -d /tmp/jov-ci-time-XXXXXX)
# Tests run programs as other users (nobody): they must reach the clone.
chmod 755 "$work"
runs=()
if [ -n "$cache" ]; then
  export CCACHE_DIR=$cache
else
  export CCACHE_DIR="$work/ccache"
  mkdir -p "$CCACHE_DIR"
  ccache -M 30G >/dev/null
  runs=(cold)
fi
echo "ci-time: $(git -C "$top" rev-parse --short HEAD), cores $cores, $warm_runs warm runs, work in $work"
if [ "$warm_runs" -eq 1 ]; then
  runs+=(warm)
else
  for ((i = 1; i <= warm_runs; ++i)); do runs+=("warm$i"); done
fi
for run in "${runs[@]}"; do
  clone="$work/$run"
  git clone -q "$top" "$clone"
  start=$SECONDS
  status=0
  (cd "$clone" && CI=true taskset -c "$cores" bash .ci/run </dev/null) >"$work/$run.log" 2>&1 || status=$?
  total=$((SECONDS - start))
  echo "-- $run cache: exit $status, $total s in all ($((total / 60)) min $((total % 60)) s)"
  grep -E '^== [a-z ]+: [0-9]+ s$' "$work/$run.log" | sed 's/^==/   /'
  grep -E '^(100% tests passed|[0-9]+% tests passed)' "$work/$run.log" | sed 's/^/   /' || true
  grep -E '^== passed only when run again: ' "$work/$run.log" | sed 's/^==/   /' || true
  echo "   test build on disk: $(du -sh "$clone/build/test" | cut -f1)"
  # A shared cache's counters belong to its owner: only a cache of this script's own is read and reset.
  if [ -z "$cache" ]; then
    echo "   ccache: $(ccache -s | grep -E '^ +Hits:' | head -1 | sed 's/  */ /g')"
    ccache -z >/dev/null
  fi
  # Keep the cache, drop the clone's build trees (they are large); the last run's stays for a look.
  if [ "$run" != "${runs[-1]}" ]; then rm -rf "$clone/build"; fi
done
