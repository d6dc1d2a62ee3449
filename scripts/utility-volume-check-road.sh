#!/usr/bin/env bash
# The volume check of a write-once cartridge with nothing unreferenced, from the Utility as its user
# starts it, driven with xdotool on a virtual display, on a machine set up by scripts/machine-setup.sh
# alone: a VMT-K12F holding a write-once cartridge, two files copied onto it through its mount (the
# cartridge ejected and loaded after each). The launcher has the service start the working copy; then
# twice Recover File, Volume Check, "Yes", and Close once the search has ended:
#   - with the folder of the check's cache files gone, the search fails, and the dialog says that the
#     volume could not be checked, Recovery disabled;
#   - with the folder back, the search succeeds, and the dialog says "No problem is found.", Recovery
#     disabled.
# Photographs the failed check (utility-volume-check-failed.png in $JOV_SHOT_DIR, when set).
# Usage: scripts/utility-volume-check-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg jovfile
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create wo E1 SN-wo >/dev/null
jovcart unit unit0 VMT-K12F >/dev/null
jovcart load wo unit0 >/dev/null
session_home="$work/home"
mkdir -p "$session_home"
trap utility_machine_stop EXIT
utility_machine_start

. "$root/scripts/utility-road.sh"

unit_state unit0 "(read-write)"
head -c 5000 /dev/urandom >"$mount/a.bin"
reload unit0 wo
head -c 3000 /dev/urandom >"$mount/b.bin"
reload unit0 wo

utility_program_start
sleep 4  # the drive refresh lists the unit and its cartridge

# The main frame stands at (26, 26); its device page's tree starts 19 pixels right of it and 99 below,
# the cartridge on the tree's second row; Recover File is the media pane's fourth button.
x=26 y=26
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1.5

# check <n> <message>: the volume check; its dialog completes its nth search and shows the message,
# Recovery disabled.
check() {
  volume_check $x $y
  check_at=("$X" "$Y")
  for _ in $(seq 1200); do
    [ "$(grep -ac "Check\]Completed searching roll-back points." "$log"/JOVUTILITY_*.log)" -ge "$1" ] && break
    sleep 0.1
  done
  sleep 1
  [ "$(grep -a "YQESalvageBDlg::showSearchCompleted" "$log"/JOVUTILITY_*.log | tail -1 | grep -c "$2")" = 1 ] ||
    fail "the check's message is not \"$2\""
  # Recovery (133, 553, 130 x 25) is disabled: a click there opens no choice (606 pixels wide).
  at 198 565
  sleep 1.5
  local c
  for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$c" 2>/dev/null || echo WIDTH=0)"
    [ "$WIDTH" -lt 590 ] || [ "$WIDTH" -gt 620 ] || fail "Recovery opened the choice after the search"
  done
  X=${check_at[0]} Y=${check_at[1]}
}
# close_check <n>: Close (no question with an empty list) ends the check and the file recovery dialog,
# the nth time.
close_check() {
  at 321 565
  for _ in $(seq 600); do
    [ "$(grep -ac "endProcessing driveLetter=E op=5" "$log"/JOVUTILITY_*.log)" -ge "$1" ] && return
    sleep 0.1
  done
  fail "the check did not end"
}

rm -r "$JOV_ROOT/efe"
check 1 "The search failed, and the volume could not be checked."
grep -aq "Search Completed.*, ERROR," "$log"/JOVUTILITY_*.log || fail "the search's summary does not say ERROR"
WIDTH=404 HEIGHT=581
shot volume-check-failed
close_check 1
echo "volume check road: a search that could not write its cache files says the volume was not checked"

mkdir "$JOV_ROOT/efe"
check 2 "No problem is found."
grep -a "Search Completed" "$log"/JOVUTILITY_*.log | tail -1 | grep -q ", SUCCESS," ||
  fail "the search's summary does not say SUCCESS"
close_check 2
grep -ahE "Volume Check|showSearchCompleted" "$log"/JOVUTILITY_*.log
echo "volume check road: E:'s volume checked from the Utility's own process, no problem found"
