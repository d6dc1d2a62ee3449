#!/usr/bin/env bash
# Drives the dialog of every control (controls_demo) on a virtual display with xdotool, as a user
# would with the mouse and the keyboard, and checks what the controls hold when OK closes it.
# Usage: scripts/ui-controls-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || "$root/scripts/install-deps.sh"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target controls_demo
. "$root/scripts/control-dialog-drive.sh" controls_demo
click 812                      # the unit's name: select it all and type a new one
xdotool key ctrl+a && xdotool type --delay 20 "Unit 9" && sleep 0.2
click 818 0.05                 # the check box (its square)
[ -n "${SHOT:-}" ] && import -window root "$SHOT"
click 838 0.5 0.25             # the up-down's upper arrow: one more copy
click 839 0.5 0.5              # the track bar's thumb, then Home
xdotool key Home && sleep 0.2
click 826 0.5 0.45             # the unit list's fourth row
click 836 0.5 0.42             # the report list's second row, then Down: the third
xdotool key Down && sleep 0.2
click 836 0.03 0.74            # the fourth row's check box
click 1                        # OK
for _ in $(seq 50); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
cat "$work/state"
expect() { grep -qx "$1" "$work/state" || { echo "expected $1" >&2; exit 1; }; }
expect "name=Unit 9"
expect "verify=0"
expect "copies=3"
expect "slider=0"
expect "unit=3"
expect "volume=2"
expect "checked=1"
echo "the dialog of every control answered the mouse and the keyboard"
