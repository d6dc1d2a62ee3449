#!/usr/bin/env bash
# The log export from the Utility as its user starts it, driven with xdotool on a virtual display: a
# machine of two VMT-K12U units, one holding a cartridge (the kernel host, the service, a logon session
# on the display), the Divar running, the launcher has the service start the working copy; the Log
# tab's Export button is pressed, the question answered "Yes" and the save dialog of the user's copy
# answered "Save" in a folder of the test. Checks the cabinet with cabextract (every log file of the
# machine's log folder and of the program data's log folder packed byte for byte, the settings files
# the user's copy wrote, the service's dumps of the Utility and the Divar, small, whose threads' stacks
# gdb reads back with the programs' files), that a link planted as the user's system information file
# was not followed, and the Utility's log lines: nothing the machine has is missing. Then opens the
# cache folder dialog from the Tools menu and moves the cache. Photographs the export running and the
# cache dialog (utility-log-export-running.png, utility-cache-*.png in $JOV_SHOT_DIR, when set).
# Usage: scripts/utility-log-export-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg msinfo32 openfiles wevtutil reg powercfg diskpart divar
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create c0 E2 SN-c0 >/dev/null
jovcart unit unit0 VMT-K12U SN-unit0 >/dev/null
jovcart unit unit1 VMT-K12U SN-unit1 >/dev/null
jovcart load c0 unit0 >/dev/null
machine="$(cd "$JOV_ROOT" && pwd)"
win() { local p="$1"; echo "C:${p//\//\\}"; }
# The next export starts in the test's folder; the program data's log folder holds a Divar log.
mkdir -p "$work/out"
jovreg set "$product\\utility" LogExportDestination sz "$(win "$work/out")" >/dev/null
common="$machine/ProgramData/Zarv Corporation/Velarion Software/Log"
mkdir -p "$common"
printf 'divar log line\n' >"$common/JOVF_20260101.log"
# The session's home is the test's own folder, so no other run of this user meets the user's product
# folder: its system information file is a link to a file the export must not pack.
session_home="$work/home"
user_data="$work/home/.local/share/Zarv Corporation/Velarion Software"
planted="$user_data/SystemInfo.nfo"
mkdir -p "$user_data"
printf 'not for the cabinet\n' >"$work/secret"
ln -s "$work/secret" "$planted"
trap utility_machine_stop EXIT
# The system settings the user's copy exports.
jovreg set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate' AUOptions dword 4 >/dev/null
jovreg set 'HKLM\SYSTEM\CurrentControlSet\Control\Power' HibernateEnabled dword 0 >/dev/null
jovreg set 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\AutoplayHandlers' DisableAutoplay dword 1 >/dev/null
utility_machine_start

fail() {
  echo "$1" >&2
  cat "$log"/JOVUTILITY_*.log >&2 || true
  exit 1
}
# The Divar as its user starts it (off the display, which the clicks below need to themselves).
QT_QPA_PLATFORM=offscreen JOV_FILER_UNATTENDED=1 JOVFiler >"$work/filer.out" 2>&1 &
filer=$!
trap 'kill "$filer" 2>/dev/null || true; utility_machine_stop' EXIT
utility_program_start
for _ in $(seq 300); do grep -qas "Velarion Divar started" "$common"/JOVF_*.log && break; sleep 0.1; done
grep -qas "Velarion Divar started" "$common"/JOVF_*.log || fail "the Divar did not start"
sleep 4  # the drive refresh lists both units

# The main frame stands at (26, 26); the Log tab is the second of the tabs along the view's top, the
# page's Export button at its top right.
x=26 y=26
xdotool mousemove $((x + 180)) $((y + 75)) click 1 && sleep 1.5
xdotool mousemove $((x + ${JOV_EXPORT_X:-1094})) $((y + ${JOV_EXPORT_Y:-134})) click 1 && sleep 1.5
# The question starts on "No": Shift+Tab reaches "Yes".
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
# The user's copy shows the save dialog on the day's cabinet name: Save, and Yes to creating it.
for _ in $(seq 100); do
  w=""
  for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$c")"
    [ "$WIDTH" -gt 300 ] && [ "$WIDTH" -lt 700 ] && w="$c"
  done
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "the save dialog did not come up" >&2; cat "$log"/JOVUTILITY_*.log >&2; exit 1; }
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + 3 + 400)) $((Y + 25 + 257)) click 1 && sleep 0.4
xdotool key Return
wait_for "log export path is" 100
sleep 1
# The export's wait box (about 600 pixels wide), centred on the main frame, drawn below the caption row of
# the position the display reports.
if [ -n "${JOV_SHOT_DIR:-}" ]; then
  for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
    geometry="$(xdotool getwindowgeometry --shell "$c" 2>/dev/null)" || continue
    eval "$geometry"
    [ "$WIDTH" -ge 550 ] && [ "$WIDTH" -le 650 ] && break
  done
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$JOV_SHOT_DIR/utility-log-export-running.png"
fi
wait_for "Logs export " 3000
sleep 1
xdotool key Return  # the closing message's one button
logged "Logs export completed." || { echo "the export failed" >&2; cat "$log"/JOVUTILITY_*.log >&2; exit 1; }

cabinet="$work/out/jov_$(date +%Y%m%d).cab"
[ -f "$cabinet" ] || { echo "no cabinet at $cabinet" >&2; ls -la "$work/out" >&2; exit 1; }
cabextract -t "$cabinet"
mkdir "$work/x"
cabextract -q -d "$work/x" "$cabinet"
ls -l "$work/x"
# Files that no program writes any more come out as they are (the Utility's own log goes on growing).
for f in "$common/JOVF_20260101.log" "$log"/JOVSVC_*.log; do
  cmp "$f" "$work/x/$(basename "$f")" || { echo "$(basename "$f") differs" >&2; exit 1; }
done
# The running Divar's own log, from the folder the Divar writes it in.
grep -qas "Velarion Divar started" "$work/x"/JOVF_*.log || fail "the Divar's log is not in the cabinet"
for f in WindowsUpdate.reg Power.reg AutoPlay.reg UsbSelectiveSuspend.txt; do
  [ -f "$work/x/$f" ] || fail "$f is not in the cabinet"
done
# The host's event log: the journal's errors and warnings, or the kernel's where the journal holds none.
[ -s "$work/x/WindowsEvents.evtx" ] || fail "the event log is packed empty"
[ ! -e "$work/x/SystemInfo.nfo" ] || { echo "the planted link was followed" >&2; exit 1; }
! grep -rqs "not for the cabinet" "$work/x" || { echo "the link's target was packed" >&2; exit 1; }
logged "SystemInfo.nfo is not a plain file: left out" || fail "no line on the planted link"
# The dumps of both programs, each a small core whose threads' stacks gdb reads with the program's file.
dump_readable "$work/x/MiniDump_U_Utility.dmp" JOVUtility || fail "the Utility's dump cannot be read"
dump_readable "$work/x/MiniDump_U_Divar.dmp" JOVFiler || fail "the Divar's dump cannot be read"
# Nothing the machine has is missing.
! logged "unable to get" || fail "the cabinet lacks files"
grep -ahE "Logs export|unable to get|drive\(.\)|Drive log|not a plain file|packed as" "$log"/JOVUTILITY_*.log
echo "log export road: the Utility exported the logs from its own process"

# The Tools menu's second command opens the file cache folder dialog (with no cartridge in a drive, so
# that Yes is enabled); a new folder of a local disk is typed and taken: the change ends (the service's
# key names the new cache) and its message is closed.
jovcart eject unit0
sleep 10  # the drive refresh sees the drive empty
xdotool key alt+t && sleep 0.5 && xdotool key Down Down Return && sleep 1.5
w=""
for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
  eval "$(xdotool getwindowgeometry --shell "$c")"
  [ "$WIDTH" = 810 ] && w="$c"
done
[ -n "$w" ] || fail "the cache dialog did not come up"
eval "$(xdotool getwindowgeometry --shell "$w")"
[ -z "${JOV_SHOT_DIR:-}" ] || import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$JOV_SHOT_DIR/utility-cache-menu.png"
xdotool mousemove $((X + 300)) $((Y + 26 + 117)) click 1 && sleep 0.3
xdotool type --delay 20 "$(win "$work/newcache")" && sleep 0.3
[ -z "${JOV_SHOT_DIR:-}" ] || import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$JOV_SHOT_DIR/utility-cache-typed.png"
xdotool mousemove $((X + 667)) $((Y + 26 + 201)) click 1
# The folder's volume has less than the cache's 320 GiB free: the change asks, and goes on with "Yes"
# (the question starts on "No").
wait_for "YQECacheDlg::notifySapce() wait start" 300
sleep 1
[ -z "${JOV_SHOT_DIR:-}" ] || import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$JOV_SHOT_DIR/utility-cache-question.png"
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
wait_for "OnNotifynotifyEndChangeCache\[wParam=0 lParam=0x00000000\]" 300
jovreg show "$product\\jovsvc" | grep -a "LocalCacheFilePath.*newcache" || fail "the new cache folder is not stored"
[ -d "$work/newcache/\$\$\$_FIRST_FILE_CACHE_\$\$\$" ] || fail "no cache folder made"
echo "cache folder road: the Tools menu's dialog moved the cache from the program's own process"
