#!/usr/bin/env bash
# A re-registration in the Divar (JOVFiler) sees the cartridge as it is now, the program started as its
# user starts it and driven with xdotool on a virtual display: the machine started as users start it
# (the installer's settings, a blank cartridge in an emulated unit, the kernel host with the service);
# a local folder copied onto the cartridge and back again to a local folder, two job groups run to
# their end; one of the files on the cartridge deleted by another program (through the volume's mount
# point); "Re-register Job Groups" of the group that read the cartridge (Ctrl+4), answered "Yes". The
# Divar looks the sources up afresh, logs "E: \batch\f1.txt not exist" and refuses (its box "Unable
# to find the registered file in the transfer source."), instead of going on with a source that is gone.
# Usage: scripts/divar-reregist-road.sh [build dir]   (default build/release; JOV_NO_BUILD=1: as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
source "$root/scripts/divar-road.sh"
divar_road_prepare "$build"
mkdir -p "$work/c/src/batch" "$work/c/back"
for i in 1 2 3; do echo "file $i" >"$work/c/src/batch/f$i.txt"; done
finished() { grep -ac "Processing of job group finished." "$log"/JOVF_*.log || true; }

divar_road_start
register_batch
for _ in $(seq 3000); do [ "$(finished)" -ge 1 ] && break; sleep 0.02; done
[ "$(finished)" -ge 1 ] || fail "the first group did not end"
sleep 2
# E:\batch back to C:\back.
go_to 'E:\'
xdotool mousemove 443 154 click 1 && sleep 0.5   # the folder "batch", the list's one row
xdotool key ctrl+c && sleep 0.5
go_to 'C:\back'
xdotool mousemove 840 600 click 1 && sleep 0.5 && xdotool key ctrl+v && sleep 3
xdotool key alt+y   # "Yes" of the registration's confirmation
for _ in $(seq 3000); do [ "$(finished)" -ge 2 ] && break; sleep 0.02; done
[ "$(finished)" -ge 2 ] || fail "the group from the cartridge did not end"
[ -e "$work/c/back/batch/f3.txt" ] || fail "the group from the cartridge copied nothing"
sleep 2

# A source file deleted on the cartridge by another program, through the volume's mount point.
mount="$(unit_line | sed -n 's/.*mounted at \([^ ]*\) .*/\1/p')"
[ -e "$mount/batch/f1.txt" ] || fail "no f1.txt under the mount point \"$mount\": $(unit_line)"
rm "$mount/batch/f1.txt"
sleep 2

# The Job List tab, the group from the cartridge (the list's first row), Re-register Job Groups, OK.
xdotool mousemove 95 69 click 1 && sleep 1
xdotool mousemove 350 147 click 1 && sleep 0.5
xdotool key ctrl+4 && sleep 2                   # Re-register Job Groups
xdotool key alt+y && sleep 1                    # "Yes" of the re-registration's question
wait_logged 'JobManager::isEnableToReRegistJobGroup() E: \batch\f1.txt not exist' 500
echo "divar-reregist-road: the re-registration looked the sources up on the cartridge as it is and refused"
