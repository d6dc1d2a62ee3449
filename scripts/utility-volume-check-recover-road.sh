#!/usr/bin/env bash
# The volume check's "Recover the volume to another media." from the Utility as its user starts it,
# driven with xdotool on a virtual display: a machine of a VMT-K12F holding a write-once cartridge and a
# VMT-K12U holding a blank one (the kernel host, the service with its writer handlers, a logon session
# on the display). Two files are copied onto the write-once cartridge through its mount, the cartridge
# ejected and loaded after each; then, with the machine halted, its newest metadata file entry is made
# another system's (utility_salvage_prepare), so that the file written last lies unreferenced. The
# launcher has the service start the working copy; then Recover File, Volume Check, "Yes": the check
# finds the file and says so; Recovery, "Recover the volume to another media.", OK: the volume goes
# onto the blank cartridge in F:, the choice closes and the check ends by its cancel path. Both files
# read back from F: with their MD5s, the unreferenced one among them; E: lists its first file only
# again. The machine is set up by scripts/machine-setup.sh alone (the check's cache folder too).
# Photographs the choice and the duplication's result (utility-volume-check-elsewhere.png,
# utility-volume-check-recovered.png in $JOV_SHOT_DIR, when set).
# Usage: scripts/utility-volume-check-recover-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg jovfile utility_salvage_prepare
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create wo E1 SN-wo >/dev/null
jovcart create blank E2 SN-blank >/dev/null
jovcart unit unit0 VMT-K12F >/dev/null
jovcart unit unit1 VMT-K12U >/dev/null
jovcart load wo unit0 >/dev/null
jovcart load blank unit1 >/dev/null
session_home="$work/home"
mkdir -p "$session_home"
trap utility_machine_stop EXIT
utility_machine_start

. "$root/scripts/utility-road.sh"

# Two commits: a.bin, then b.bin.
unit_state unit0 "(read-write)"
head -c 5000 /dev/urandom >"$work/a.bin"
head -c 3000 /dev/urandom >"$work/b.bin"
cp "$work/a.bin" "$mount/a.bin"
reload unit0 wo
cp "$work/b.bin" "$mount/b.bin"
reload unit0 wo
entries="$(utility_salvage_prepare entries E:)" || fail "the metadata entries could not be listed: $entries"
jovhost stop >/dev/null
# shellcheck disable=SC2086
utility_salvage_prepare foreign wo $entries || fail "the newest entry could not be made another system's"
jovhost start >/dev/null
unit_state unit0 "(read-write)"
unit_state unit1 "(read-write)"
listing() { jovfile ls "$1:\\*" | awk '{print $NF}' | sort | tr '\n' ' '; }
[ "$(listing E)" = "a.bin " ] || fail "before the check E: lists $(listing E)"

utility_program_start
sleep 4  # the drive refresh lists both units and their cartridges

# The main frame stands at (26, 26); its device page's tree starts 19 pixels right of it and 99 below,
# E:'s cartridge on the tree's second row; Recover File is the media pane's fourth button.
x=26 y=26
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1.5
volume_check $x $y
# The check finds b.bin; Recovery.
wait_for "Check\]Completed searching roll-back points." 1200
sleep 1
grep -a "YQESalvageBDlg::showSearchCompleted" "$log"/JOVUTILITY_*.log | tail -1 | grep -q "1 unreferenced files are found." ||
  fail "the check does not say that it found one file"
at 198 565
# The choice (606 pixels wide): "Recover the volume to another media.", OK.
window 590 620
at 100 146
shot volume-check-elsewhere
at 431 273
# The destination (506 pixels wide): a cartridge drive, the second entry of the list (F:), OK.
window 490 520
at 120 110
xdotool key Down && sleep 0.3 && xdotool key Return && sleep 0.5
at 323 252
# The progress, then the result (506 pixels wide, taller): Close.
wait_for "OnEnd.result=0x00000000" 1200
sleep 1
window 490 520
shot volume-check-recovered
xdotool key Return
wait_for "Volume duplication finished" 300
wait_for "postscript Mount canceled" 300
wait_for "endProcessing driveLetter=E op=5" 300
grep -ahE "Volume duplication|Volume Check|postscript" "$log"/JOVUTILITY_*.log
unit_state unit1 "(read-write)"
for f in a.bin b.bin; do
  [ "$(jovfile cat "F:\\$f" | md5sum)" = "$(md5sum <"$work/$f")" ] || fail "F:\\$f differs from the original"
done
[ "$(listing E)" = "a.bin " ] || fail "after the check E: lists $(listing E)"
echo "volume check road: E:'s volume with its unreferenced file recovered onto F: from the Utility's own process"
