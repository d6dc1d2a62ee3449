#!/usr/bin/env bash
# Drives the window manager's demonstration (ui_demo drive) on a virtual display with xdotool, as a
# user would: the menu bar by mouse, a popup item, a message box's answer by key, a menu-bar item by
# Alt and its letter; then checks the commands and the answer the program saw.
# Usage: scripts/ui-user-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target ui_demo
. "$root/scripts/xvfb-display.sh"
QT_QPA_PLATFORM=xcb "$build/bin/ui_demo" drive "$work/ready" >"$work/state" &
demo=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "ui_demo did not come up" >&2; exit 1; }
sleep 0.5
item() { awk -v i="$1" '$1 == i { printf "%d %d", $2, $3 }' "$work/ready"; }
read -r fx fy <<<"$(item 0)"
xdotool mousemove "$fx" "$fy" click 1 && sleep 0.5   # "File" opens its popup
xdotool mousemove "$fx" $((fy + 22)) click 1 && sleep 0.5   # its first item, "Open..."
xdotool key Tab Return && sleep 0.5                       # the message box: Tab to No, Enter
xdotool key alt+t && sleep 0.5                            # "Tools" is a command
read -r hx hy <<<"$(item 2)"
xdotool mousemove "$hx" "$hy" click 1                     # "Help" closes the program
for _ in $(seq 50); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
cat "$work/state"
expect() { grep -qx "$1" "$work/state" || { echo "expected $1" >&2; exit 1; }; }
expect "command=1"
expect "answer=7"
expect "command=2"
expect "command=3"
echo "the window manager's demonstration answered the mouse and the keyboard"
