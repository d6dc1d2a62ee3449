#!/usr/bin/env bash
# Shows the Divar's wait dialog on a virtual display and photographs it into docs/screenshots/.
# Usage: scripts/divar-screenshot.sh [build dir]   (default build/test; builds divar_wait_dialog_demo there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
"$root/scripts/install-deps.sh"
nice cmake --build "$build" -j 3 --target divar_wait_dialog_demo
out="$root/docs/screenshots"
mkdir -p "$out"
display=":$((80 + RANDOM % 9))"
Xvfb "$display" -screen 0 480x240x24 -nolisten tcp &
xvfb=$!
ready="$(mktemp -u)"
cleanup() {
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/bin/divar_wait_dialog_demo" "$ready" &
demo=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
[ -e "$ready" ] || { echo "the dialog did not come up" >&2; exit 1; }
DISPLAY="$display" import -window root "$out/divar-wait-dialog.png"
echo "wrote $out/divar-wait-dialog.png"
