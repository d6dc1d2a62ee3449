#!/usr/bin/env bash
# Drives the skinned controls' gallery (kxcommui_gallery) on a virtual display with xdotool, as a
# user would with the mouse and the keyboard, and checks what the controls hold when Format (OK)
# closes it.
# Usage: scripts/kxcommui-controls-drive.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] || "$root/scripts/install-deps.sh"
[ -n "${JOV_NO_BUILD:-}" ] || nice cmake --build "$build" -j 3 --target kxcommui_gallery
. "$root/scripts/control-dialog-drive.sh" kxcommui_gallery
key() { xdotool key "$@" && sleep 0.2; }
click 321 0.05                 # the check box (its mark)
click 302                      # the toggle button: on
click 313 0.1                  # the third radio button
click 342                      # the volume label: "." and "[" are refused
key ctrl+a && xdotool type --delay 20 "Vol.2[x]" && sleep 0.2
click 341                      # the cache folder: "*" is refused, the colon kept
key ctrl+a && xdotool type --delay 20 'D:\Data*' && sleep 0.2
click 351 0.3 0.07             # the list's first row, then Down twice: the disabled row and the
key Down Down                  # separator are skipped
click 361                      # the combo box: open, Down twice (the separator skipped), Return
key Down Down Return
click 1                        # Format (OK)
for _ in $(seq 50); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
cat "$work/state"
expect() { grep -Fqx "$1" "$work/state" || { echo "expected $1" >&2; exit 1; }; }
expect "check=1"
expect "toggle=1"
expect "radio=2"
expect "volume=Vol2x"
expect 'folder=D:\Data'
expect "list=4"
expect "combo=3 Library L:"
echo "the skinned controls answered the mouse and the keyboard"
