#!/usr/bin/env bash
# The Utility's main window painted again after its dialogs, on a virtual display: a machine of one
# VMT-K12U holding a rewritable cartridge (the kernel host, the service, a logon session on the display),
# the launcher has the service start the working copy. Each step photographs the main window and
# compares it with a fresh picture of it, leaving out what the step may change (the caption, the
# device tree's focus, the dialog on top):
#   - the format approval open, and closed with "No";
#   - the log export running, and its "Export completed." closed;
#   - the duplication's question answered "Yes": once the next dialog is up, the question is gone
#     from the screen;
#   - the kernel host ended: the drive pane as it is then against the pane drawn anew by a switch of
#     tabs.
# A picture that differs fails the script (its difference is left beside it). Writes the pictures
# utility-repaint-<step>.png into $JOV_SHOT_DIR when set.
# Usage: scripts/utility-repaint-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler \
    jovhost jovcart jovreg msinfo32 openfiles wevtutil reg powercfg diskpart
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 3
jovcart create c0 E2 SN-c0 >/dev/null
jovcart unit unit0 VMT-K12U >/dev/null
jovcart load c0 unit0 >/dev/null
machine="$(cd "$JOV_ROOT" && pwd)"
mkdir -p "$work/out"
jovreg set "$product\\utility" LogExportDestination sz "C:${work//\//\\}\\out" >/dev/null
utility_machine_start

. "$root/scripts/utility-road.sh"
utility_program_start
sleep 4  # the drive refresh lists the unit and its cartridge

# The main frame stands at (26, 26), 1180 x 885; below its caption and menu bar (52 pixels) the view,
# its device tree at the left. The caption and the child frame's edges show whether the frame is active.
x=26 y=26
caption="0,0 1180,57"
edges=("0,0 8,885" "1171,0 1180,885" "0,876 1180,885")
# the device tree's frame and its selected row (the cartridge on the second row) show its focus
tree=("18,98 25,870" "233,98 240,870" "18,98 240,104" "18,864 240,870" "18,120 240,139")
main_shot() { import -window root -crop 1180x885+"$x"+"$y" +repage "$work/$1.png"; }
# How many windows other than the main frame are on the screen.
others() {
  local n=0 c geometry
  for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
    geometry="$(xdotool getwindowgeometry --shell "$c" 2>/dev/null)" || continue
    eval "$geometry"
    [ "$WIDTH" -lt 1180 ] && [ "$HEIGHT" -gt 50 ] && n=$((n + 1))
  done
  echo "$n"
}
# The rectangle of the last window found, in the main window's picture (the Utility's dialogs are drawn
# below the caption row of the position the display reports), with a margin.
dialog_area() { echo "$((X - x - 4)),$((Y - y - 4)) $((X - x + WIDTH + 4)),$((Y - y + 26 + HEIGHT + 4))"; }
# same <step> <fresh> <now> [left-out rectangle...]: the two pictures agree outside the rectangles.
same() {
  local step="$1" fresh="$2" now="$3" r draw=()
  shift 3
  for r in "$@"; do draw+=(-draw "rectangle $r"); done
  convert "$work/$fresh.png" -fill black "${draw[@]}" "$work/a.png"
  convert "$work/$now.png" -fill black "${draw[@]}" "$work/b.png"
  [ -z "${JOV_SHOT_DIR:-}" ] || cp "$work/$now.png" "$JOV_SHOT_DIR/utility-repaint-$step.png"
  local differ
  differ="$(compare -metric AE -fuzz 3% "$work/a.png" "$work/b.png" "$work/diff-$step.png" 2>&1 || true)"
  if [ "$differ" != 0 ]; then
    [ -z "${JOV_SHOT_DIR:-}" ] || cp "$work/diff-$step.png" "$JOV_SHOT_DIR/utility-repaint-$step-diff.png"
    fail "$step: the main window differs from a fresh picture in $differ pixels"
  fi
  echo "$step: the main window is painted as a fresh one"
}

# The format approval over the media pane: the cartridge on the tree's second row, the pane's Format
# button at (358, 399) of the frame; the approval starts on "No".
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1.5
main_shot fresh-media
xdotool mousemove $((x + 358)) $((y + 399)) click 1 && sleep 1.5
window 550 650
main_shot approval-open
same format-approval-open fresh-media approval-open "$caption" "${edges[@]}" "${tree[@]}" "$(dialog_area)"
xdotool key Return && sleep 1.5
main_shot approval-closed
same format-approval-closed fresh-media approval-closed "$caption" "${edges[@]}" "${tree[@]}"

# The log export from the Log tab (the second tab): the Export button at the page's top right, "Yes" to
# the question (it starts on "No"), Save in the user's copy's save dialog (in the test's folder).
xdotool mousemove $((x + 180)) $((y + 75)) click 1 && sleep 1.5
main_shot fresh-log
xdotool mousemove $((x + 1094)) $((y + 134)) click 1 && sleep 1.5
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
window 300 540
xdotool mousemove $((X + 3 + 400)) $((Y + 25 + 257)) click 1 && sleep 0.4
xdotool key Return
wait_for "log export path is" 100
window 550 650
main_shot export-running
# (the log list may show the export's own lines: its rows are left out)
rows="18,178 1165,850"
same log-export-running fresh-log export-running "$caption" "${edges[@]}" "$rows" "$(dialog_area)"
wait_for "Logs export " 3000
sleep 1
xdotool key Return  # the closing message's one button
sleep 1.5
main_shot export-closed
same log-export-closed fresh-log export-closed "$caption" "${edges[@]}" "$rows"

# The duplication from the media pane's "Duplicate Volume" (483 of the frame): "Yes" to the question
# (it starts on "No"); the question stays, disabled, until the user's copy has connected, then the
# source selection comes up alone.
xdotool mousemove $((x + 60)) $((y + 75)) click 1 && sleep 1.5
xdotool mousemove $((x + 114)) $((y + 129)) click 1 && sleep 1
xdotool mousemove $((x + 358)) $((y + 483)) click 1 && sleep 1.5
window 580 600
xdotool key shift+Tab && sleep 0.3 && xdotool key Return
window 620 700
main_shot duplicate-next
[ "$(others)" = 1 ] || fail "duplicate-question: the question is still on the screen beside the next dialog"
same duplicate-question fresh-media duplicate-next "$caption" "${edges[@]}" "${tree[@]}" "$(dialog_area)"
# Cancel, at the selection's bottom right.
xdotool mousemove $((X + WIDTH - 73)) $((Y + 26 + HEIGHT - 70)) click 1 && sleep 1.5
wait_for "endProcessing driveLetter=E op=8" 100

# The kernel host ends under the drive pane (the drive on the tree's first row): the pane as the
# Utility leaves it, against the pane drawn anew by a switch to the Log tab and back.
xdotool mousemove $((x + 114)) $((y + 112)) click 1 && sleep 1.5
kill -9 "$(cat "$JOV_ROOT/run/kernel-host.pid")"
# (the ended host leaves its volume's mount behind: it goes with the machine)
trap 'fusermount -u -z "$JOV_ROOT/mnt/E" 2>/dev/null || true; utility_machine_stop' EXIT
sleep 12  # the next drive refresh finds the drive gone
main_shot host-ended
xdotool mousemove $((x + 180)) $((y + 75)) click 1 && sleep 1.5
xdotool mousemove $((x + 60)) $((y + 75)) click 1 && sleep 1.5
main_shot host-ended-fresh
same host-ended host-ended-fresh host-ended "$caption" "${edges[@]}" "${tree[@]}"
echo "repaint road: the main window was painted again after each step"
