#!/usr/bin/env bash
# The Utility as its user starts it, on a machine of eight emulated units shown on a virtual display:
# the launcher has the service start the working copy, whose main window is photographed on each of its
# tabs into docs/screenshots/utility-<tab>.png. The logoff of the session ends it.
# Usage: scripts/utility-screenshots.sh [build dir]   (default build/test; builds the programs there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
"$root/scripts/install-deps.sh"
nice cmake --build "$build" -j 3 --target jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler jovhost jovcart jovreg
out="$root/docs/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
export JOV_ROOT="$work/machine"
export PATH="$build/bin:$PATH"
mkdir -p "$JOV_ROOT"
display=":$((80 + RANDOM % 19))"
Xvfb "$display" -screen 0 1280x960x24 -nolisten tcp &
xvfb=$!
cleanup() {
  echo "id=1" >"$JOV_ROOT/session.conf" 2>/dev/null || true
  sleep 2
  [ -n "${copy:-}" ] && kill "$copy" 2>/dev/null || true
  jovhost stop >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

bash "$root/scripts/machine-setup.sh" "$build/bin" >/dev/null
product='HKLM\SOFTWARE\Zarv Corporation\Velarion Software'
machine="$(cd "$JOV_ROOT" && pwd)"
jovreg set "$product\\utility" LogLevel dword 2 >/dev/null
jovreg set "$product\\utility" LogFolder sz "C:${machine//\//\\}\\log" >/dev/null
for i in 0 1 2 3 4 5 6 7; do jovcart unit "unit$i" VMT-K12U >/dev/null; done
printf 'user=%s\ndisplay=%s\n' "$(id -u)" "$display" >"$JOV_ROOT/session.conf"
jovhost start >/dev/null
# The service is up once its language memory is there: the launcher then has it start the copy.
log="$JOV_ROOT/log"
for _ in $(seq 20); do
  JOVUtility || true
  for _ in $(seq 25); do
    grep -qas "pMainFrame->ShowWindow" "$log"/JOVUTILITY_*.log && break 2
    sleep 0.2
  done
done
grep -qas "pMainFrame->ShowWindow" "$log"/JOVUTILITY_*.log || { echo "the Utility did not come up" >&2; exit 1; }
copy=$(grep -as "Velarion Utility started" "$log"/JOVUTILITY_*.log | sed -n 's/.*Utility: \([0-9]*\).*/\1/p' | tail -1)
sleep 3  # the drive refresh lists the units
# The window manager places a new frame at (26, 26); the tabs, 120 pixels wide, run along the top of
# the view below the frame's caption and menu bar.
x=26 y=26
tab=0
for name in device log setting; do
  DISPLAY="$display" xdotool mousemove $((x + 60 + 120 * tab)) $((y + ${JOV_UTILITY_TAB_ROW:-75})) click 1
  sleep 1
  DISPLAY="$display" import -window root -crop 1180x885+"$x"+"$y" "$out/utility-$name.png"
  echo "wrote $out/utility-$name.png"
  tab=$((tab + 1))
done

# The About box from the Help menu, and the system check from the Tools menu before and after its
# run: each the window on screen other than the main one and the menus, photographed whole.
dialog_shot() {
  local w="" c
  for _ in $(seq 50); do
    for c in $(DISPLAY="$display" xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
      eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$c")"
      [ "$HEIGHT" -gt 150 ] && [ "$WIDTH" != 1180 ] && [ "$WIDTH" != 1280 ] && w="$c"
    done
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || { echo "the $1 did not come up" >&2; exit 1; }
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$w")"
  sleep "${2:-0.5}"
  # (the dialog is drawn below the caption row of the position the display reports)
  DISPLAY="$display" import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$out/utility-$1.png"
  echo "wrote $out/utility-$1.png"
}
DISPLAY="$display" xdotool key alt+h && sleep 0.5 && DISPLAY="$display" xdotool key a
dialog_shot about
DISPLAY="$display" xdotool key Return && sleep 1
DISPLAY="$display" xdotool key alt+t && sleep 0.5 && DISPLAY="$display" xdotool key Down Return
dialog_shot system-check
# Perform (the button right of the middle at the bottom): the helper instance checks the host.
DISPLAY="$display" xdotool mousemove $((X + 500)) $((Y + 440)) click 1
dialog_shot system-check-findings 8
