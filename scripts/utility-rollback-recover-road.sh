#!/usr/bin/env bash
# The media pane's Recover File and Rollback from the Utility as its user starts it, driven with xdotool
# on a virtual display: a machine of one VMT-K12U holding a rewritable cartridge (the kernel host, the
# service with its writer handler, a logon session on the display). Files are copied onto the cartridge
# through its mount in two rounds, the cartridge ejected and loaded after each, so that its volume keeps
# a point of each round; one block of a file of the second round is made unreadable in the unit, and
# a program's read of it through the mount fails (EIO). The launcher has the service start the working
# copy; then
#   - Recover File: the driver's list holds the damaged file by itself, Perform recovery writes it into
#     the user's Documents folder, chosen in the folder dialog: the recovered file's MD5 is the
#     original's; Recover File again finds the list empty;
#   - Rollback: the search's second newest point (the first round's) is mounted read-only (it lists the
#     first round's files), then applied writably: the volume takes writes again and lists the first
#     round's files only.
# Once the recovery's list has loaded and once the rollback's search has completed, the dialog's busy
# animation is gone from the screen, and the search's bar is full. Photographs the rollback's question, its completed search and its
# result and the finished recovery (utility-rollback-question.png, utility-rollback-search-completed.png,
# utility-rollback-applied.png, utility-recover-finished.png in $JOV_SHOT_DIR, when set).
# Usage: scripts/utility-rollback-recover-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg jovfile
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create rw E2 SN-rw >/dev/null
jovcart unit unit0 VMT-K12U >/dev/null
# Each close would flush the volume's metadata, a point of its own: the closes of a round wait instead
# for one flush, the eject's.
printf 'flush_files=1000\nflush_seconds=600\n' >>"$JOV_ROOT/units/unit0/unit.conf"
jovcart load rw unit0 >/dev/null
# The recovered file goes into the session user's Documents folder (where the folder dialog starts); the
# session's home is the test's own folder, so no other run of this user meets it.
session_home="$work/home"
documents="$session_home/Documents"
mkdir -p "$documents"
damaged="road-damaged-$$.bin"
trap utility_machine_stop EXIT
utility_machine_start

. "$root/scripts/utility-road.sh"

# The blank cartridge formats at mount. First round: old.bin; second round: new.bin and the file to damage.
unit_state unit0 "(read-write)"
head -c 300000 /dev/urandom >"$work/old.bin"
cp "$work/old.bin" "$mount/old.bin"
reload unit0 rw
head -c 3000000 /dev/urandom >"$work/$damaged"
cp "$work/$damaged" "$mount/$damaged"
head -c 1000 /dev/urandom >"$mount/new.bin"
reload unit0 rw
# The second 64 KiB unit of the damaged file, found in the disc's image, reads with a medium error from now.
lba=$(python3 - "$JOV_ROOT/cartridges/rw/disc-00.img" "$work/$damaged" <<'EOF'
import os, sys
with open(sys.argv[2], 'rb') as f:
    f.seek(65536)
    needle = f.read(2048)
fd = os.open(sys.argv[1], os.O_RDONLY)
pos, size = 0, os.fstat(fd).st_size
while pos < size:  # the image is sparse: only its data is read
    try:
        start = os.lseek(fd, pos, os.SEEK_DATA)
    except OSError:
        break
    end = os.lseek(fd, start, os.SEEK_HOLE)
    os.lseek(fd, start, os.SEEK_SET)
    chunk = os.read(fd, end - start)
    at = chunk.find(needle)
    while at >= 0 and (start + at) % 2048:
        at = chunk.find(needle, at + 1)
    if at >= 0:
        print((start + at) // 2048)
        break
    pos = end
EOF
)
[ -n "$lba" ] || fail "the damaged file's data is not on the disc"
jovcart fault unit0 read-error lba="$lba" count=32 times=-1 >/dev/null
# A program reads it through the mount: EIO; its close lists the file for recovery.
if error="$(cat "$mount/$damaged" 2>&1 >/dev/null)"; then fail "the damaged file still reads"; fi
case "$error" in *"Input/output error"*) ;; *) fail "the damaged file's read ended with: $error" ;; esac

utility_program_start
sleep 4  # the drive refresh lists the unit and its cartridge

# plain <what> <x> <y> <width> <height>: that part of the dialog (client pixels, as at) holds one colour
# only: a busy animation hidden there left nothing behind.
plain() {
  import -window root -crop "$4x$5+$((X + $2))+$((Y + 26 + $3))" +repage "$work/plain.png"
  [ "$(convert "$work/plain.png" -format '%[fx:standard_deviation>0.002]' info:)" = 0 ] ||
    fail "$1: the busy animation is still on the screen"
  echo "$1: the busy animation's place is painted over"
}

# The main frame stands at (26, 26); its device page's tree starts 19 pixels right of it and 99 below,
# the cartridge on the tree's second row; the media pane's buttons one below the other from (358, 371).
x=26 y=26
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1.5

# listed: how many times the Utility has listed the damaged file from the driver's list.
listed() { grep -ac "doGetRecoveryRequiredFile result\[fileIndex=[0-9]* fileName=\\\\$damaged\]" "$log"/JOVUTILITY_*.log || true; }
# Recover File: the dialog (936 pixels wide) with the driver's list, which holds the damaged file.
xdotool mousemove $((x + 358)) $((y + 455)) click 1 && sleep 1.5
window 900 1000
recover=("$X" "$Y")
# The driver's list has loaded: the animation beside the instruction is gone.
sleep 2
plain "recover list loaded" 379 45 20 20
[ "$(listed)" = 1 ] || fail "the driver's list does not hold $damaged"
echo "recover road: the driver listed $damaged, which a program failed to read through the mount"
# Perform recovery: the folder dialog starts on Documents, selected; OK.
X=${recover[0]} Y=${recover[1]}
at 529 512
window 350 450
in_helper 240 314
wait_for "Recovering files finished" 1200
sleep 1
X=${recover[0]} Y=${recover[1]} WIDTH=936 HEIGHT=581
shot recover-finished
[ -f "$documents/$damaged" ] || fail "nothing recovered into $documents"
[ "$(md5sum <"$documents/$damaged")" = "$(md5sum <"$work/$damaged")" ] || fail "the recovered file differs"
echo "recover road: $damaged recovered with its original MD5"
# Close, and Yes to quitting (the question starts on "No").
at 697 512
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
wait_for "endProcessing driveLetter=E op=5" 100
# The recovery took the file off the driver's list: Recover File again lists nothing.
xdotool mousemove $((x + 358)) $((y + 455)) click 1 && sleep 1.5
window 900 1000
sleep 2
plain "recover list loaded again" 379 45 20 20
[ "$(listed)" = 1 ] || fail "the driver's list still holds $damaged after its recovery"
echo "recover road: the driver's list is empty after the recovery"
at 697 512
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
for _ in $(seq 100); do [ "$(grep -ac "endProcessing driveLetter=E op=5" "$log"/JOVUTILITY_*.log)" -ge 2 ] && break; sleep 0.1; done

# Rollback: Yes to the question; the search (404 pixels wide) ends; the second row (Index 2) is mounted.
xdotool mousemove $((x + 358)) $((y + 371)) click 1 && sleep 1.5
window 500 600
shot rollback-question
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
window 380 420
wait_for "Completed searching roll-back points." 1200
sleep 1
shot rollback-search-completed
plain "rollback search completed" 246 80 20 20
# The search's bar (19, 105, 250 x 6) is filled to its end.
import -window root -crop "200x2+$((X + 40))+$((Y + 26 + 106))" +repage "$work/bar.png"
[ "$(convert "$work/bar.png" -format '%[fx:minima.b-maxima.r>0.2]' info:)" = 1 ] || fail "the search's bar is not filled"
echo "rollback search completed: its bar is filled"
at 100 221
at 213 565
# The choice (606 pixels wide) over the point mounted read-only, which lists the first round's files:
# Apply writable, OK; the result's one button.
window 590 620
listing() { jovfile ls 'E:\*' | awk '{print $NF}' | sort | tr '\n' ' '; }
[ "$(listing)" = "old.bin " ] || fail "the mounted point lists $(listing)"
at 160 159
at 431 298
wait_for "Rollback finished" 1200
sleep 1
window 500 600
shot rollback-applied
xdotool key Return
wait_for "endProcessing driveLetter=E op=4" 100
unit_state unit0 "(read-write)"
[ "$(listing)" = "old.bin " ] || fail "the volume lists $(listing)"
grep -ahE "Rollback finished|Recovering files finished" "$log"/JOVUTILITY_*.log
echo "rollback road: E: rolled back to its first round's files from the Utility's own process"
