#!/usr/bin/env bash
# The Setting tab's "Synchronize management data to media immediately after completion of writing files"
# turned off from the Utility as its user starts it, driven with xdotool on a virtual display, on a
# machine of a VMT-K12U holding a blank write-once cartridge (the kernel host, the service with its
# writer handler, a logon session on the display): the box unticked, Apply, the message closed; the
# cartridge ejected and loaded as the message asks. Then small files are copied onto the mount one
# `cp -a` each, the folder synced after the first 8, and the kernel host killed (kill -9) after the
# 20th close: after `jovhost start` the files the sync covered are there with their MD5s, and those
# closed after it are gone (each close left its entry to the volume's next flush). The box is ticked
# again the same way at the end, and the next session flushes at every close: one file copied, the
# host killed, the file is there.
# Usage: scripts/utility-flush-setting-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create wo KWC300R SN-wo >/dev/null
jovcart unit unit0 VMT-K12U >/dev/null
jovcart load wo unit0 >/dev/null
utility_machine_start
. "$root/scripts/utility-road.sh"
unit_state unit0 "(read-write)"
utility_program_start
sleep 3  # the drive refresh lists the unit

# The main frame stands at (26, 26): the Setting tab at (318, 77) of it; on the page the synchronize
# box at (47, 395) and Apply at (447, 468).
x=26 y=26
synchronize() {
  xdotool mousemove $((x + 318)) $((y + 77)) click 1 && sleep 1
  xdotool mousemove $((x + 47)) $((y + 395)) click 1 && sleep 0.5
  xdotool mousemove $((x + 447)) $((y + 468)) click 1 && sleep 1.5
  # "Operational mode setting has been changed. ..." closes on its one button; the change is logged then.
  xdotool key Return
  wait_for "Synchronize management data to the media: $1" 100
  reload unit0 wo
}
synchronize OFF
value="$(jovreg show 'HKLM\SOFTWARE\Zarv Corporation\Velarion Software\Settings' | grep DfltFsFlshPlcy || true)"
case "$value" in *"0x0 (0)"*) ;; *) fail "after Apply the setting reads: $value" ;; esac

src="$work/small"
mkdir -p "$src"
for i in $(seq 0 29); do head -c $((4096 + i * 397)) /dev/urandom >"$src/s$i"; done
mkdir "$mount/copy"
closed=()
synced=0
for i in $(seq 0 29); do
  cp -a "$src/s$i" "$mount/copy/" 2>/dev/null || break
  closed+=("s$i")
  if [ "${#closed[@]}" = 8 ]; then sync "$mount/copy" && synced=8; fi
  if [ "${#closed[@]}" = 20 ]; then
    kill -9 "$(jovhost status | sed -n 's/.*kernel host pid \([0-9]*\).*/\1/p')"
    break
  fi
done
[ "$synced" = 8 ] && [ "${#closed[@]}" = 20 ] || fail "the copy closed ${#closed[@]} files before the kill"
sleep 1
jovhost start >/dev/null
unit_state unit0 "(read-write)"
found=0
for k in "${!closed[@]}"; do
  name="${closed[$k]}"
  if [ -f "$mount/copy/$name" ] && cmp -s "$src/$name" "$mount/copy/$name"; then
    found=$((found + 1))
    [ "$k" -lt 8 ] || fail "$name, closed after the sync with the setting off, is on the cartridge"
  else
    [ "$k" -ge 8 ] || fail "$name, which the sync covered, is not on the cartridge as copied"
  fi
done
echo "flush setting road: setting off, ${#closed[@]} files closed, $found found after the kill (the 8 synced)"

# The box ticked again: every close flushes.
utility_program_start
sleep 3
synchronize ON
cp -a "$src/s29" "$mount/last"
kill -9 "$(jovhost status | sed -n 's/.*kernel host pid \([0-9]*\).*/\1/p')"
sleep 1
jovhost start >/dev/null
unit_state unit0 "(read-write)"
cmp -s "$src/s29" "$mount/last" || fail "with the setting on, the file whose close returned is not on the cartridge"
echo "flush setting road: setting on again, the file closed before the kill is on the cartridge"
