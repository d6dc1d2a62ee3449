#!/usr/bin/env bash
# The eject from the Divar (JOVFiler) as its user starts it, driven with xdotool on a virtual display:
# the machine started as users start it (the installer's settings, a cartridge in an emulated unit,
# the kernel host with the service); the cartridge drive picked in the cartridge tree and ejected with
# Ctrl+J, the unit slowed down for the eject. The eject waits behind the program's modal "Please Wait ..." dialog titled "Velarion Divar"
# (its window seen on the display and its lines in the Divar's log), and the unit has no cartridge
# afterwards. The dialog is photographed into docs/screenshots/divar-eject-wait.png when it is seen.
# Usage: scripts/divar-eject-road.sh [build dir]   (default build/release; JOV_NO_BUILD=1: as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
source "$root/scripts/divar-road.sh"
divar_road_prepare "$build"

divar_road_start

# The windows titled "Velarion Divar" that come up while the eject runs; the first is photographed.
before_ids="$(xdotool search --onlyvisible --name '^Velarion Divar$' 2>/dev/null | sort || true)"
: >"$work/seen"
(
  while :; do
    for id in $(xdotool search --onlyvisible --name '^Velarion Divar$' 2>/dev/null); do
      grep -qxF "$id" <<<"$before_ids" && continue
      grep -qxF "$id" "$work/seen" && continue
      echo "$id" >>"$work/seen"
      import -window root "$work/shot.png" 2>/dev/null || true
    done
    sleep 0.02
  done
) &
watcher=$!

xdotool mousemove 120 537 click 1 && sleep 1   # the cartridge tree's drive row
before=$(grep -ac "eject wait end" "$log"/JOVF_*.log || true)
# The unit takes a second and a half for the eject (START STOP UNIT), long enough to see the dialog.
jovcart fault unit0 delay op=1B seconds=2 real-ms=1500 >/dev/null
xdotool key ctrl+j
for _ in $(seq 300); do
  [ "$(grep -ac "eject wait end" "$log"/JOVF_*.log || true)" -gt "$before" ] && break
  sleep 0.1
done
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
watcher=
jovcart fault unit0 clear >/dev/null

logged "eject wait start" || fail "the eject did not wait behind the dialog"
[ "$(grep -ac "eject wait end" "$log"/JOVF_*.log || true)" -gt "$before" ] || fail "the eject's wait never ended"
unit_line | grep -q "cartridge -" || fail "the cartridge is still in the unit: $(unit_line)"
if [ -s "$work/seen" ] && [ -e "$work/shot.png" ]; then
  cp "$work/shot.png" "$root/docs/screenshots/divar-eject-wait.png"
  echo "the wait dialog was on the display: docs/screenshots/divar-eject-wait.png"
else
  fail "no window titled \"Velarion Divar\" came up during the eject"
fi
echo "divar-eject-road: the eject waited behind the Divar's modal dialog and the unit is empty"
