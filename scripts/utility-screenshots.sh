#!/usr/bin/env bash
# The Utility's windows on a virtual display, one picture each in docs/screenshots/; a picture of a
# single colour (a window that drew nothing) fails the script.
#   main       the Utility as its user starts it, on a machine of eight emulated units: the launcher has
#              the service start the working copy, whose main window is photographed on each of its tabs
#              (utility-device.png, utility-log.png, utility-setting.png); the logoff of the session ends it
#   device     the device page with two drives, a cartridge in one (utility-device-page.png), on a machine
#              booted in utility_pages_demo
#   media      the same page with the cartridge selected: the media pane (utility-media-pane.png)
#   box-0x134, box-0x10
#              the Utility's message box in those styles (utility-box-0x134.png, utility-box-0x10.png)
#   drive-k11u, drive-k12u, drive-k310f
#              the drive pane in the counter layout of that model, with an alarm and a newer firmware in
#              the table (utility-drive-k11u.png, ...)
#   processing the wait box of the air filter parameter reset (utility-processing.png)
#   afp-reset  the air filter parameter reset dialog (utility-afp-reset.png)
#   progress, progress-elapsed, format-write-once, format-rewritable, write-setting, media-check-progress,
#   media-check-normal, media-check-migrate
#              the media operations' dialogs: the progress dialog plain and in a capacity restore's
#              elapsed time, the format approval of a write-once and of a rewritable medium, the
#              write-protect question, the media check's progress and its verdict of a normal volume and of
#              one to migrate (utility-<window>.png)
#   recover    the file recovery dialog during a recovery, its files in each status (utility-recover.png)
#   dup-confirm, dup-source, dup-source-check, dup-destination, dup-policy, dup-progress, dup-format,
#   dup-result, dup-detail, dup-insert
#              the volume duplication's dialogs (utility-<window>.png)
#   rollback-search, rollback-choice, volume-check, volume-check-choice
#              the rollback's search with the points it found and its choice after a mount, the volume
#              check with the unreferenced files it found and its choice (utility-<window>.png)
# A later window of the demonstration program is one more name here and one more mode there.
# Usage: scripts/utility-screenshots.sh [build dir] [window...]   (default build/test and every window;
# builds the programs there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
shift || true
windows=("$@")
[ ${#windows[@]} -gt 0 ] || windows=(main device media box-0x134 box-0x10 progress progress-elapsed format-write-once
                                     format-rewritable write-setting drive-k11u drive-k12u drive-k310f processing
                                     afp-reset media-check-progress media-check-normal media-check-migrate recover
                                     dup-confirm dup-source dup-source-check dup-destination dup-policy dup-progress
                                     dup-format dup-result dup-detail dup-insert
                                     rollback-search rollback-choice volume-check volume-check-choice)
"$root/scripts/install-deps.sh"
targets=(utility_pages_demo)
case " ${windows[*]} " in *" main "*) targets+=(jov_utility_program JOVUtility_Listener JOVService JOVWriterHandler jovhost jovcart jovreg) ;; esac
nice cmake --build "$build" -j 3 --target "${targets[@]}"
out="$root/docs/screenshots"
mkdir -p "$out"
# The display has the screen size the window layer reports (1920 x 1080), on which a dialog without an
# owner is centred.
xvfb_screen=1920x1080x24
. "$root/scripts/utility-machine.sh"

# Fails when the picture holds one colour only.
check_picture() {
  local varied
  varied="$(convert "$1" -format '%[fx:standard_deviation>0.002]' info:)"
  [ "$varied" = 1 ] || { echo "$1 is blank" >&2; exit 1; }
  echo "wrote $1"
}

main_window() {
  utility_machine_prepare 2
  for i in 0 1 2 3 4 5 6 7; do jovcart unit "unit$i" VMT-K12U >/dev/null; done
  utility_machine_start
  # The service is up once its language memory is there: the launcher then has it start the copy.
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
  local x=26 y=26 tab=0
  for name in device log setting; do
    xdotool mousemove $((x + 60 + 120 * tab)) $((y + ${JOV_UTILITY_TAB_ROW:-75})) click 1
    sleep 1
    import -window root -crop 1180x885+"$x"+"$y" "$out/utility-$name.png"
    check_picture "$out/utility-$name.png"
    tab=$((tab + 1))
  done
}

# One window of utility_pages_demo, photographed where the program says it stands.
page_window() {
  local mode="$1" picture="$2"
  rm -f "$work/ready"
  QT_QPA_PLATFORM=xcb utility_pages_demo "$mode" "$work/ready" &
  demo=$!
  for _ in $(seq 600); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || { echo "utility_pages_demo $mode did not come up" >&2; exit 1; }
  sleep 0.5
  import -window root -crop "$(head -1 "$work/ready")" +repage "$out/$picture"
  kill "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  demo=
  check_picture "$out/$picture"
}

for window in "${windows[@]}"; do
  case "$window" in
    main) main_window ;;
    device) page_window device utility-device-page.png ;;
    media) page_window media utility-media-pane.png ;;
    box-0x134 | box-0x10 | progress | progress-elapsed | format-write-once | format-rewritable | write-setting | \
      drive-k11u | drive-k12u | drive-k310f | processing | afp-reset | media-check-progress | media-check-normal | \
      media-check-migrate | recover | dup-* | rollback-search | rollback-choice | volume-check | volume-check-choice)
      page_window "$window" "utility-$window.png" ;;
    *) echo "unknown window $window" >&2; exit 2 ;;
  esac
done

# The About box from the Help menu, and the system check from the Tools menu before and after its
# run: each the window on screen other than the main one and the menus, photographed whole
# (only with the main window up).
case " ${windows[*]} " in *" main "*) ;; *) exit 0 ;; esac
dialog_shot() {
  local w="" c
  for _ in $(seq 50); do
    for c in $(DISPLAY="$display" xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
      eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$c")"
      [ "$HEIGHT" -gt 150 ] && [ "$WIDTH" -lt 1180 ] && w="$c"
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
