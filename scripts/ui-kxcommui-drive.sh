#!/usr/bin/env bash
# Drives the skinned multiple-document demonstration (kxcommui_mdi_demo drive) on a virtual display
# with xdotool, as a user would: the skinned menu bar by mouse and by Alt and a letter, a skinned
# message box's answer by key, the window popup's list of child frames, and Exit; then checks the
# commands and the answer the program saw.
# Usage: scripts/ui-kxcommui-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target kxcommui_mdi_demo
. "$root/scripts/xvfb-display.sh"
QT_QPA_PLATFORM=xcb "$build/bin/kxcommui_mdi_demo" drive "$work/ready" >"$work/state" &
demo=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "kxcommui_mdi_demo did not come up" >&2; exit 1; }
sleep 0.5
at() { awk -v i="$1" '$1 == i { printf "%d %d", $2, $3 }' "$work/ready"; }
read -r fx fy <<<"$(at item0)"
xdotool mousemove "$fx" "$fy" click 1 && sleep 0.5       # "File" opens its popup
xdotool key Down Return && sleep 0.5                      # its first item, "Open"
xdotool key alt+v && sleep 0.5                            # "View" by Alt and its letter
xdotool key Down Return && sleep 0.8                      # "Refresh" asks in a skinned message box
xdotool key Tab Return && sleep 0.5                       # Tab to No, Enter
read -r cx cy <<<"$(at child0)"
xdotool mousemove "$cx" "$cy" click 1 && sleep 0.3        # the first child frame becomes active
xdotool key alt+f && sleep 0.5
xdotool key Down Down Return                              # "Exit" closes the program
for _ in $(seq 50); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
cat "$work/state"
expect() { grep -qx "$1" "$work/state" || { echo "expected $1" >&2; exit 1; }; }
expect "command=40001"
expect "command=40003"
expect "answer=7"
expect "command=40002"
echo "the skinned multiple-document demonstration answered the mouse and the keyboard"
