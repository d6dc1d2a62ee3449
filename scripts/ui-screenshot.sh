#!/usr/bin/env bash
# Shows the window manager's demonstration (a frame with a menu bar, a dialog from a template, a
# message box and a popup menu) on a virtual display and photographs it into docs/screenshots/.
# Usage: scripts/ui-screenshot.sh [build dir] [program] [picture]
#   (default build/test, ui_demo and ui-user.png; mfc_demo shows the framework's demonstration)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
program="${2:-ui_demo}"
picture="${3:-ui-user.png}"
"$root/scripts/install-deps.sh"
nice cmake --build "$build" -j 4 --target "$program"
out="$root/docs/screenshots"
mkdir -p "$out"
display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp &
xvfb=$!
ready="$(mktemp -u)"
cleanup() {
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/bin/$program" "$ready" &
demo=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
[ -e "$ready" ] || { echo "the demonstration did not come up" >&2; exit 1; }
DISPLAY="$display" import -window root "$out/$picture"
echo "wrote $out/$picture"
