#!/usr/bin/env bash
# The helper instance's dialogs driven as a user would, on a virtual display with xdotool: a requester
# of its own process (utility_helper_road) plays the working copy, and the Utility's program, started as
# the session's user, shows the save dialog, the multi-file open dialog and the folder dialog over a
# folder tree on drive T:. Checks the records each answer sends, and photographs each dialog into
# utility-helper-<dialog>.png of docs/screenshots (or of $JOV_SHOT_DIR).
# Usage: scripts/utility-helper-dialogs-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target jov_utility_program utility_helper_road
out="${JOV_SHOT_DIR:-$root/docs/screenshots}"
mkdir -p "$out"
work="$(mktemp -d)"
chmod 755 "$work"
. "$root/scripts/xvfb-start.sh"
xvfb_start 1280x960x24
cleanup() {
  [ -n "${asker:-}" ] && kill "$asker" 2>/dev/null || true
  [ -n "${mounted:-}" ] && umount "$mounted" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY="$display" JOV_ROOT="$work/machine" JOV_DRIVE_T="$work/tree" QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$JOV_ROOT" "$work/tree/docs/empty" "$work/tree/docs/full" "$work/tree/ro"
for f in a.txt b.txt c.cab full/x.txt; do echo data >"$work/tree/docs/$f"; done
session() { printf 'user=%s\ndisplay=%s\n' "$1" "$display" >"$JOV_ROOT/session.conf"; }
session "$(id -u)"

# ask <option> <argument>: the requester with the helper's dialog on screen; origin of its client area
# in $cx $cy.
ask() {
  "$build/bin/utility_helper_road" "$1" "$2" >"$work/out" 2>"$work/err" &
  asker=$!
  local w="" c
  for _ in $(seq 100); do
    # The helper's dialog: the one window on screen (the requester's owner stays hidden).
    for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$c")"
      [ "$WIDTH" -gt 100 ] && [ "$WIDTH" -lt 1280 ] && w="$c"
    done
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || { echo "the dialog of $1 did not come up" >&2; cat "$work/err" "$work/out" >&2; xdotool search --name . getwindowname %@ >&2 || true; exit 1; }
  sleep 0.8
  # The requester handed the foreground to the helper's dialog: it has the keyboard before any click.
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] || { echo "the dialog of $1 did not get the keyboard" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  cx=$((X + 3)) cy=$((Y + 25))
}
click() { xdotool mousemove $((cx + $1)) $((cy + $2)) click --repeat "${3:-1}" --delay 80 1; sleep 0.4; }
shot() { import -window root -crop "$1" "$out/utility-helper-$2.png"; echo "wrote $out/utility-helper-$2.png"; }
finish() {
  for _ in $(seq 100); do kill -0 "$asker" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$asker" 2>/dev/null || { echo "the dialog stayed open" >&2; exit 1; }
  asker=""
}
expect() { diff <(printf '%s\n' "$@") "$work/out" || { echo "unexpected answer" >&2; exit 1; }; }
# folder_answer <path> <value> <host folder>: one record of the folder with its value, and the free
# bytes of its drive (within what other programs may have written meanwhile).
folder_answer() {
  local free got
  free=$(python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_bavail * s.f_frsize)' "$3")
  got=$(P="record $1" V="$2" awk -F'|' '$1 == ENVIRON["P"] && $2 == ENVIRON["V"] { print $3 }' "$work/out")
  [ -n "$got" ] && [ "$(wc -l <"$work/out")" = 2 ] && tail -1 "$work/out" | grep -qx 'result 1' ||
    { echo "unexpected answer" >&2; cat "$work/out" >&2; exit 1; }
  [ $((got > free ? got - free : free - got)) -lt $((1 << 30)) ] || { echo "free bytes $got, not $free" >&2; exit 1; }
}

# The save dialog proposes the day's cabinet; Save (and Yes to creating it) sends it, then the
# temporary and data folders.
ask OptionJOVShowFileDialog 'T:\docs'
shot 470x345+$((cx - 4))+$((cy - 26)) save
click 400 257
xdotool key Return
finish
head -1 "$work/out" | grep -qx "record T:\\\\docs\\\\jov_$(date +%Y%m%d).cab|0|0" || { cat "$work/out"; exit 1; }
sed -n 2p "$work/out" | grep -q '^record .*\*.*|2|0$' || { cat "$work/out"; exit 1; }
tail -1 "$work/out" | grep -qx 'result 1'

# Cancel by the keyboard: nothing but the end.
ask OptionJOVShowFileDialog 'T:\docs'
xdotool key Escape
finish
expect 'result 0'

# Two files typed into the name field of the open dialog.
ask OptionJOVShowFileDialogMulti 'T:\docs'
click 200 257
xdotool type '"a.txt" "c.cab"'
shot 470x345+$((cx - 4))+$((cy - 26)) open
xdotool key Return
finish
expect 'record T:\docs\a.txt|0|0' 'record T:\docs\c.cab|0|0' 'result 1'

# The folder dialog of a duplication destination on drive T: (type 2): T:\ holds folders, so OK stays
# disabled; the empty folder can be chosen; the answer is on the target drive (value 0) with the
# drive's free bytes.
ask OptionJOVBrowseForFolderDialog '2*T:\*T*C'
shot 391x370+$((cx - 4))+$((cy - 26)) folder
click 30 103 2                     # into docs: [..], [empty], [full]
click 30 127                       # [full] holds a file
click 240 314
kill -0 "$asker" || { echo "OK took a folder that is not empty, or the requester ended:" >&2; cat "$work/err" "$work/out" >&2; exit 1; }
click 30 115                       # [empty]
click 240 314
finish
folder_answer 'T:\docs\empty' 0 "$work/tree"

# A folder the user cannot write to (a read-only mount; root only), on another drive than the target
# (type 3): value 1.
if [ "$(id -u)" = 0 ] && mount --bind "$work/tree/ro" "$work/tree/ro" 2>/dev/null; then
  mounted="$work/tree/ro"
  mount -o remount,ro,bind "$mounted"
  ask OptionJOVBrowseForFolderDialog '3*T:\ro*E'
  click 240 314
  finish
  folder_answer 'T:\ro' 1 "$mounted"
fi
echo "the helper's dialogs answered as the user chose"
