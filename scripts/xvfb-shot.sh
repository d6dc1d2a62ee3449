#!/usr/bin/env bash
# Builds a demonstration program, shows it on a virtual display and photographs the display into
# docs/screenshots/. The program gets the arguments given after the geometry, then a file name, and
# creates that file once it is on screen.
# Usage: scripts/xvfb-shot.sh <build dir> <target> <picture name> <screen geometry> [program argument...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1" target="$2" picture="$3" geometry="$4"
shift 4
"$root/scripts/install-deps.sh"
nice cmake --build "$build" -j 3 --target "$target"
out="$root/docs/screenshots"
mkdir -p "$out"
. "$root/scripts/xvfb-start.sh"
xvfb_start "${geometry}x24"
ready="$(mktemp -u)"
cleanup() {
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap cleanup EXIT
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/bin/$target" "$@" "$ready" &
demo=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
[ -e "$ready" ] || { echo "$target did not come up" >&2; exit 1; }
DISPLAY="$display" import -window root "$out/$picture"
echo "wrote $out/$picture"
