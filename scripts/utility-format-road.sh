#!/usr/bin/env bash
# The media pane's format from the Utility as its user starts it, driven with xdotool on a virtual
# display: a machine of one VMT-K12U holding a blank rewritable cartridge (the kernel host, the service,
# a logon session on the display), the launcher has the service start the working copy; the cartridge
# is selected in the device tree, Format pressed, the approval answered "Yes" and the result closed.
# Checks the Utility's log: the format ran from the program's own process and ended with success.
# Usage: scripts/utility-format-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create c0 E2 SN-c0 >/dev/null
jovcart unit unit0 VMT-K12U >/dev/null
jovcart load c0 unit0 >/dev/null
utility_machine_start
utility_program_start
sleep 4  # the drive refresh lists the unit and its cartridge

# The main frame stands at (26, 26); its device page's tree starts 19 pixels right of it and 99 below,
# the cartridge on the tree's second row, the media pane's Format button at (358, 399) of the frame.
x=26 y=26
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1.5
xdotool mousemove $((x + 358)) $((y + 399)) click 1 && sleep 1.5
# The approval starts on "No": Shift+Tab reaches "Yes".
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
wait_for "Formatting the media finished" 1200
sleep 1
xdotool key Return  # "Format completed." closes on its one button
wait_for "endProcessing driveLetter=E op=1" 50
logged "Format Drive(E)" || { echo "no format line" >&2; exit 1; }
grep -ahE "Format Drive\(E\)|Formatting the media (started|finished)|endProcessing driveLetter=E op=1" "$log"/JOVUTILITY_*.log
echo "format road: the Utility formatted E: from its own process"
