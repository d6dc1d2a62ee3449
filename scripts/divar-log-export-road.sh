#!/usr/bin/env bash
# The log export from the Divar as its user starts it, driven with xdotool on a virtual display: a
# machine of one VMT-K12U unit holding a cartridge (the kernel host, the service, a logon session on
# the display), the Utility running (the launcher has the service start it); the Divar's Log tab's
# Export button is pressed, the question answered "Yes" and the save dialog answered with a path in a
# folder of the test. Checks the cabinet with cabextract: the Divar's, the Utility's and the service's
# logs, the system reports, the service's dumps of the Utility and the Divar (small, their threads'
# stacks read back with gdb and the programs' files); the one "unable to get" line names only the
# Windows settings whose keys the machine's registry does not have.
# Usage: scripts/divar-log-export-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target divar jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg msinfo32 openfiles wevtutil reg powercfg diskpart
xvfb_screen=1320x840x24
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create c0 E2 SN-c0 >/dev/null
jovcart unit unit0 VMT-K12U SN-unit0 >/dev/null
jovcart load c0 unit0 >/dev/null
machine="$(cd "$JOV_ROOT" && pwd)"
divar_log="$machine/ProgramData/Zarv Corporation/Velarion Software/Log"
mkdir -p "$work/out" "$work/appdata"
utility_machine_start

fail() {
  echo "$1" >&2
  cat "$divar_log"/JOVF_*.log >&2 || true
  exit 1
}
divar_logged() { grep -qas "$1" "$divar_log"/JOVF_*.log; }
divar_wait_for() {
  for _ in $(seq "$2"); do divar_logged "$1" && return 0; sleep 0.1; done
  fail "the Divar's log never held: $1"
}
utility_program_start
# The Divar, started after the Utility: its window lies on top, in the display's top left corner, so
# the controls below are at fixed points.
LOCALAPPDATA="C:${work//\//\\}\\appdata" JOVFiler >"$work/filer.out" 2>&1 &
filer=$!
trap 'kill "$filer" 2>/dev/null || true; utility_machine_stop' EXIT
divar_wait_for "Velarion Divar started" 600
sleep 3
shot() { [ -z "${JOV_SHOT_DIR:-}" ] || import -window root "$JOV_SHOT_DIR/divar-log-export-$1.png"; }
xdotool mousemove 152 69 click 1 && sleep 1.5      # the Log tab
xdotool mousemove 1217 110 click 1 && sleep 1.5    # its Export button
shot question
xdotool key alt+y && sleep 1.5                      # "Yes" (the question starts on "No")
# The save dialog offers the day's cabinet name in its own starting folder: a path of the test's.
shot save
xdotool key ctrl+a && xdotool type --delay 10 "$work/out/divar.cab" && sleep 0.3 && xdotool key Return
divar_wait_for "Logs export " 3000
sleep 1
shot result
xdotool key Return  # the closing message's one button
divar_logged "Logs export completed." || fail "the export failed"

cabinet="$work/out/divar.cab"
[ -f "$cabinet" ] || { ls -la "$work/out" >&2; fail "no cabinet at $cabinet"; }
cabextract -t "$cabinet"
mkdir "$work/x"
cabextract -q -d "$work/x" "$cabinet"
ls -l "$work/x"
for f in JOVSVC_ JOVUTILITY_ JOVF_; do
  ls "$work/x/$f"*.log >/dev/null 2>&1 || fail "no $f log in the cabinet"
done
for f in SystemInfo.nfo WindowsEvents.evtx UsbSelectiveSuspend.txt; do
  [ -s "$work/x/$f" ] || fail "$f is not in the cabinet"
done
# The dumps of both programs, each a small core whose threads' stacks gdb reads with the program's file.
dump_readable "$work/x/MiniDump_F_Utility.dmp" JOVUtility || fail "the Utility's dump cannot be read"
dump_readable "$work/x/MiniDump_F_Divar.dmp" JOVFiler || fail "the Divar's dump cannot be read"
# What the cabinet lacks is only what the machine does not have: the three Windows settings keys.
missing=$(grep -ah "unable to get" "$divar_log"/JOVF_*.log | sed 's/.*unable to get //' | tr -d '\r')
echo "unable to get: ${missing:-nothing}"
[ "$missing" = "WindowsUpdate.reg,Power.reg,AutoPlay.reg" ] || fail "the cabinet lacks files the machine has"
echo "divar log export road: the Divar exported the logs from its own process"
