#!/usr/bin/env bash
# A cartridge drive lost while the Divar (JOVFiler) reads a pack back, the program started as its user
# starts it and driven with xdotool on a virtual display: the machine started as users start it (the
# installer's settings, a blank cartridge in an emulated unit, the kernel host with the service); MD5
# checking switched on in the Settings dialog; a folder of files copied and pasted onto the cartridge,
# the registration confirmed; once the read-back of the pack (40 files of 4 MiB) has begun, the unit
# is pulled out (jovhost remove --surprise) and put back. The jobs the read-back could not read fail
# with "destination lost" (17) in the job store, none with "write error" (20), and the Divar's log has
# the loss check's "E: not mounted".
# Usage: scripts/divar-pack-loss-road.sh [build dir]   (default build/release; JOV_NO_BUILD=1: as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
source "$root/scripts/divar-road.sh"
divar_road_prepare "$build"
mkdir -p "$work/c/src/batch"
for i in $(seq 1 40); do head -c 4194304 /dev/urandom >"$work/c/src/batch/f$i.bin"; done

divar_road_start
# Tools > Settings: "Enable MD5 checksum." after archiving, then OK.
xdotool mousemove 102 8 click 1 && sleep 1 && xdotool key Down Return && sleep 2
xdotool mousemove 176 198 click 1 && sleep 0.5
xdotool mousemove 1024 753 click 1 && sleep 1
register_batch
wait_logged "Read after write verify." 6000
jovhost remove unit0 --surprise
wait_logged "E: not mounted" 1500
sleep 1
jovhost add unit0
wait_logged "Processing of job group finished." 9000

store="$work/c/appdata/Zarv Corporation/Velarion Software/.jov_filer.sqlite"
[ -e "$store" ] || store="$(find "$work/c" -name .jov_filer.sqlite | head -1)"
[ -n "$store" ] && [ -e "$store" ] || fail "no job store"
counts="$(sqlite3 "$store" "SELECT AddedInformation, Status, count(*) FROM Job WHERE IsFolderJob = 0 GROUP BY 1, 2;")"
echo "the jobs by added information and status: $(tr '\n' ' ' <<<"$counts")"
grep -q "^17|4|" <<<"$counts" || fail "no job failed with the destination lost: $counts"
! grep -q "^20|" <<<"$counts" || fail "a job failed as a write error: $counts"
echo "divar-pack-loss-road: the lost drive failed the read-back's jobs as destination lost, none as a write error"
