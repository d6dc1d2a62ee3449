#!/usr/bin/env bash
# Starts, stops or shows the service of the machine in $JOV_ROOT (default: the checkout's var/).
#   scripts/service.sh start [build folder]   runs JOVService in the background (pid in run/jovservice.pid)
#   scripts/service.sh stop                   SIGTERM, then waits for its end
#   scripts/service.sh status
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export JOV_ROOT="${JOV_ROOT:-$here/var}"
pidfile="$JOV_ROOT/run/jovservice.pid"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case "${1:-status}" in
  start)
    running && { echo "JOVService runs (pid $(cat "$pidfile"))"; exit 0; }
    bin="${2:-$here/build/release}/bin/JOVService"
    [ -x "$bin" ] || { echo "no JOVService at $bin" >&2; exit 1; }
    mkdir -p "$JOV_ROOT/run"
    nohup "$bin" >/dev/null 2>&1 &
    echo $! > "$pidfile"
    echo "JOVService started (pid $!)"
    ;;
  stop)
    running || { echo "JOVService does not run"; rm -f "$pidfile"; exit 0; }
    pid="$(cat "$pidfile")"
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    rm -f "$pidfile"
    echo "JOVService stopped"
    ;;
  status)
    if running; then echo "JOVService runs (pid $(cat "$pidfile"))"; else echo "JOVService does not run"; fi
    ;;
  *)
    echo "usage: $0 start [build folder] | stop | status" >&2
    exit 2
    ;;
esac
