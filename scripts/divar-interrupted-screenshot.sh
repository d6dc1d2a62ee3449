#!/usr/bin/env bash
# The job list of the Divar (JOVFiler) started again after it was killed with kill -9 in the middle of a
# job group, photographed on a virtual display into docs/screenshots/divar-main-window-interrupted.png.
# The machine is started as users start it (the installer's settings, a blank cartridge in an emulated
# unit, the kernel host with the service); the group is registered as a user registers it, driven with
# xdotool: a folder of 2,000 files copied in the file list and pasted onto the cartridge, confirmed.
# Usage: scripts/divar-interrupted-screenshot.sh [build dir]   (default build/test; builds the programs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target divar jovreg jovcart jovhost JOVService JOVWriterHandler
work="$(mktemp -d)"
export JOV_ROOT="$work/machine" PATH="$build/bin:$PATH"
cleanup() {
  [ -n "${filer:-}" ] && kill -9 "$filer" 2>/dev/null || true
  jovhost stop >/dev/null 2>&1 || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  # The service may still be closing its log as the host stops.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT

mkdir -p "$JOV_ROOT" "$work/c/src/batch" "$work/c/appdata"
source "$root/scripts/unit-wait.sh"
start_one_unit_machine "$build/bin"
for i in $(seq 1 2000); do printf 'file %d\n' "$i" >"$work/c/src/batch/f$i.txt"; done

. "$root/scripts/xvfb-start.sh"
xvfb_start 1320x840x24
export DISPLAY="$display"
log="$work/c/ProgramData/Zarv Corporation/Velarion Software/Log"
# Starts JOVFiler (drive C: is $work/c) and waits for its start line; the window fills the display's
# top left corner, so the controls below are at fixed points.
start_filer() {
  local before
  before=$(cat "$log"/JOVF_*.log 2>/dev/null | grep -c "Velarion Divar started" || true)
  QT_QPA_PLATFORM=xcb JOV_DRIVE_C="$work/c" LOCALAPPDATA='C:\appdata' JOVFiler >>"$work/filer.out" 2>&1 &
  filer=$!
  for _ in $(seq 600); do
    [ "$(cat "$log"/JOVF_*.log 2>/dev/null | grep -c "Velarion Divar started" || true)" -gt "$before" ] && break
    sleep 0.2
  done
  sleep 2
}
# go_to and register_batch: the clicks in the window.
source "$root/scripts/divar-road.sh"

start_filer
register_batch
# Killed once about a quarter of the files is written.
written() { grep -aqE "write start JG=1 JOB=500([^0-9]|$)" "$log"/JOVF_*.log; }
for _ in $(seq 1200); do written && break; sleep 0.1; done
written || { echo "the job group did not run" >&2; exit 1; }
kill -9 "$filer"
wait "$filer" 2>/dev/null || true
echo "JOVFiler killed at file 500 of 2,000"

start_filer
grep -a "interrupted by the end of Velarion Divar" "$log"/JOVF_*.log
xdotool mousemove 95 69 click 1 && sleep 1     # the Job List tab
xdotool mousemove 350 147 click 1 && sleep 1   # the group: its job count below the list
xdotool mousemove 1100 673 click 1 && sleep 1  # scrolled to its status
import -window root "$root/docs/screenshots/divar-main-window-interrupted.png"
echo "wrote $root/docs/screenshots/divar-main-window-interrupted.png"
