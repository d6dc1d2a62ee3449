#!/usr/bin/env bash
# Drives the common dialogs of the frames' demonstration (mfc_frame_demo) on a virtual display with
# xdotool, as a user would, over a folder tree on drive T:: several files chosen with the mouse and
# Ctrl in the open dialog, a cancel, the save dialog's overwrite and create prompts answered by
# keys, and the folder dialog whose callback keeps OK disabled until an empty folder is chosen.
# Checks what the program says each dialog returned.
# Usage: scripts/ui-dialogs-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target mfc_frame_demo
. "$root/scripts/xvfb-display.sh"
export JOV_DRIVE_T="$work/tree" QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$work/tree/docs/empty" "$work/tree/docs/full" "$work/tree/docs/sub"
for f in a.txt b.txt c.cab full/x.txt; do echo data >"$work/tree/docs/$f"; done

# start <mode> <folder>: the demonstration with that dialog open, once it is on screen.
start() {
  rm -f "$work/ready"
  "$build/bin/mfc_frame_demo" "$1" "$2" "$work/ready" >"$work/out" &
  demo=$!
  for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || { echo "the $1 dialog did not come up" >&2; exit 1; }
  sleep 0.3
}
at() { awk -v n="$1" '$1 == n { printf "%d %d", $2, $3 }' "$work/ready"; }
click() { read -r x y <<<"$(at "$1")"; xdotool mousemove "$x" "$y" click 1; sleep 0.3; }
finish() {
  for _ in $(seq 50); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$demo" 2>/dev/null || { echo "the dialog stayed open" >&2; exit 1; }
  demo=""
  cat "$work/out"
}
expect() { diff <(printf '%s\n' "$@") "$work/out" || { echo "unexpected answer" >&2; exit 1; }; }

# Two files: a click, a Ctrl+click, OK.
start open 'T:\docs'
click "item:a.txt"
read -r x y <<<"$(at "item:c.cab")"
xdotool mousemove "$x" "$y" keydown ctrl click 1 keyup ctrl && sleep 0.3
click ok
finish
expect 'open=T:\docs\a.txt' 'open=T:\docs\c.cab'

start open 'T:\docs'
click cancel
finish
expect 'cancel=0'

# The save dialog: "c" is c.cab, which exists (No to replacing it); then "fresh" (Yes to creating it).
start save 'T:\docs'
click name
xdotool key End && xdotool key --repeat 20 BackSpace && xdotool type c && xdotool key Return && sleep 0.5
xdotool key Tab Return && sleep 0.5
xdotool type fresh && xdotool key Return && sleep 0.5   # the refused name is selected: typing replaces it
xdotool key Return
finish
expect 'save=T:\docs\fresh.cab'

# The folder dialog starts on "full", which has a file: OK stays disabled; "empty" can be chosen.
start folder 'T:\docs\full'
click ok
click "item:[empty]"
click ok
finish
expect 'folder=T:\docs\empty'
echo "the common dialogs answered as the user chose"
