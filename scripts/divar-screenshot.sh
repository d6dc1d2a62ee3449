#!/usr/bin/env bash
# Shows the Divar's FTP host dialogs on a virtual display and photographs each into docs/screenshots/.
# Usage: scripts/divar-screenshot.sh [build dir]   (default build/test; builds divar_dialogs_demo there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
"$root/scripts/install-deps.sh"
nice cmake --build "$build" -j 3 --target divar_dialogs_demo
out="$root/docs/screenshots"
mkdir -p "$out"
display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 640x400x24 -nolisten tcp &
xvfb=$!
demo=""
ready="$(mktemp -u)"
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
for dialog in hosts settings; do
  rm -f "$ready"
  DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/bin/divar_dialogs_demo" "$dialog" "$ready" &
  demo=$!
  for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
  [ -e "$ready" ] || { echo "the $dialog dialog did not come up" >&2; exit 1; }
  DISPLAY="$display" import -window root "$out/divar-ftp-$dialog.png"
  echo "wrote $out/divar-ftp-$dialog.png"
  kill "$demo"
  wait "$demo" 2>/dev/null || true
  demo=""
done
