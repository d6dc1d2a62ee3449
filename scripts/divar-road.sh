# Sourced by the Divar's road scripts: the machine and the program as users start them, on a virtual
# display.
#   divar_road_prepare <build dir>   the programs built (unless JOV_NO_BUILD is set), a work folder (drive C: is $work/c), the machine root in it, the
#                                    build's programs on PATH, the one-unit machine started
#                                    (start_one_unit_machine), all of it taken down at the exit (and
#                                    a background job of the script in $watcher)
#   divar_road_start                 Xvfb (1320x840) and JOVFiler on it, once the program has started;
#                                    its window fills the display's top left corner
#   fail <text>                      the text and the Divar's log, then exit 1
#   logged <text>, wait_logged <text> <tries of 20 ms>
#   go_to <folder>                   types a folder into the window's path line
#   register_batch                   copies the folder C:\src\batch in the file list, pastes it onto
#                                    E:\ and answers the registration's confirmation "Yes"
divar_road_prepare() {
  [ -n "${JOV_NO_BUILD:-}" ] ||
    nice cmake --build "$1" -j 3 --target divar jovreg jovcart jovhost JOVService JOVWriterHandler
  work="$(mktemp -d)"
  export JOV_ROOT="$work/machine" PATH="$1/bin:$PATH"
  log="$work/c/ProgramData/Zarv Corporation/Velarion Software/Log"
  mkdir -p "$JOV_ROOT" "$work/c/appdata"
  trap divar_road_cleanup EXIT
  source "$(dirname "${BASH_SOURCE[0]}")/unit-wait.sh"
  start_one_unit_machine "$1/bin"
}
divar_road_cleanup() {
  [ -n "${watcher:-}" ] && kill "$watcher" 2>/dev/null || true
  [ -n "${filer:-}" ] && kill -9 "$filer" 2>/dev/null || true
  jovhost stop >/dev/null 2>&1 || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  # The service may still be closing its log as the host stops.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
fail() {
  echo "$(basename "$0" .sh): $1" >&2
  cat "$log"/JOVF_*.log >&2 2>/dev/null || true
  exit 1
}
logged() { grep -aqsF -- "$1" "$log"/JOVF_*.log; }
wait_logged() {
  for _ in $(seq "$2"); do logged "$1" && return 0; sleep 0.02; done
  fail "the Divar's log never held: $1"
}
divar_road_start() {
  . "$(dirname "${BASH_SOURCE[0]}")/xvfb-start.sh"
  xvfb_start 1320x840x24
  export DISPLAY="$display"
  QT_QPA_PLATFORM=xcb JOV_DRIVE_C="$work/c" LOCALAPPDATA='C:\appdata' JOVFiler >>"$work/filer.out" 2>&1 &
  filer=$!
  wait_logged "Velarion Divar started" 3000
  sleep 3
}
go_to() {
  xdotool mousemove 540 106 click 1 && sleep 0.3
  xdotool key ctrl+a && xdotool type --delay 20 "$1" && xdotool key Return && sleep 2
}
register_batch() {
  go_to 'C:\src'
  xdotool mousemove 443 154 click 1 && sleep 0.5   # the folder "batch", the list's one row
  xdotool key ctrl+c && sleep 0.5
  go_to 'E:\'
  xdotool mousemove 840 600 click 1 && sleep 0.5 && xdotool key ctrl+v && sleep 3
  xdotool key alt+y   # "Yes" of the registration's confirmation
}
