# Sourced by the Utility's road scripts after scripts/utility-machine.sh, once the machine runs:
#   fail <text>                    says it, prints the Utility's log and ends the script
#   unit_state <unit> <text>       until the unit's status line holds the text (within a minute); its
#                                  writable mount's folder in $mount
#   reload <unit> <cartridge>      ejects the unit's cartridge and loads it again, until it is mounted
#                                  writable
#   window <min> <max>             until a visible window of a width between them is up; its geometry
#                                  in X Y WIDTH HEIGHT
#   at <x> <y>, in_helper <x> <y>  a click at a client position of the window found last: a dialog of
#                                  the Utility (drawn below the caption row of the position the display
#                                  reports) or one of the user's copy (its client area 3 and 25 pixels in)
#   shot <name>                    the window found last as utility-<name>.png in $JOV_SHOT_DIR, when set
#   volume_check <x> <y>           with a cartridge chosen in the main frame standing at (x, y): Recover
#                                  File, then Volume Check in the file recovery dialog (936 pixels wide)
#                                  once the volume's list is in, "Yes" to its question (it starts on
#                                  "No"); the check's dialog (404 pixels wide) is the window found last
fail() {
  echo "$1" >&2
  cat "$log"/JOVUTILITY_*.log >&2 || true
  exit 1
}

unit_state() {
  local line=""
  for _ in $(seq 300); do
    line="$(jovhost status | grep "^unit $1 " || true)"
    case "$line" in *"$2"*) mount="$(sed -n 's/.* mounted at \(.*\) (read-write)$/\1/p' <<<"$line")"; return 0 ;; esac
    sleep 0.2
  done
  fail "$1 never showed \"$2\": $line"
}

reload() {
  jovcart eject "$1" >/dev/null && unit_state "$1" "cartridge - " && jovcart load "$2" "$1" >/dev/null &&
    unit_state "$1" "(read-write)"
}

window() {
  local w="" c
  for _ in $(seq 200); do
    for c in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
      geometry="$(xdotool getwindowgeometry --shell "$c" 2>/dev/null)" || continue  # gone meanwhile
      eval "$geometry"
      [ "$WIDTH" -ge "$1" ] && [ "$WIDTH" -le "$2" ] && w="$c"
    done
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no window $1-$2 pixels wide came up"
  sleep 0.8
  eval "$(xdotool getwindowgeometry --shell "$w")"
}

at() { xdotool mousemove $((X + $1)) $((Y + 26 + $2)) click 1; sleep 0.5; }
in_helper() { xdotool mousemove $((X + 3 + $1)) $((Y + 25 + $2)) click 1; sleep 0.5; }
shot() { [ -z "${JOV_SHOT_DIR:-}" ] || import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y + 26))" "$JOV_SHOT_DIR/utility-$1.png"; }

volume_check() {
  xdotool mousemove $(($1 + 358)) $(($2 + 455)) click 1 && sleep 1.5
  window 900 1000
  sleep 2
  at 726 112
  window 500 600
  xdotool key shift+Tab && sleep 0.3 && xdotool key Return
  window 380 420
}
