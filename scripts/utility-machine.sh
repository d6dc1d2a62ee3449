# Sourced by the Utility's display scripts (with $root and $build set): a virtual display of
# $xvfb_screen, 1280x960 unless set (scripts/xvfb-display.sh, which also makes $work), the folder
# $JOV_SHOT_DIR when set, and a machine in "$work/machine" for the Utility as its user starts it (the
# programs of "$build/bin" on PATH).
#   utility_machine_prepare <log level>   the machine's folder and settings, the Utility's log level
#                                          and folder; stops the machine (and the copy "$copy" names) at exit
#   utility_machine_start                  the logon session on "$display" (its home "$session_home"
#                                          when set) and the kernel host
#   utility_program_start                  the launcher until the working copy's main window is up
#                                          (its process in $copy)
#   logged <text>, wait_for <text> <tenths of a second>   whether / until the Utility's log holds it
#   dump_readable <dump> <program>          whether the service's dump is small and gdb follows its
#                                          threads' stacks with the program's file (says what it found)
# Between the first two a script makes its units and cartridges. Sets JOV_ROOT, product and log. At the
# stop the Utility's log is copied to $JOV_ROAD_LOG when set.
# Sourcing it puts "$build/bin" first on PATH and names the virtual display in $display.
[ -z "${JOV_SHOT_DIR:-}" ] || mkdir -p "$JOV_SHOT_DIR"
xvfb_screen="${xvfb_screen:-1280x960x24}"
. "$root/scripts/xvfb-display.sh"
export QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
display="$DISPLAY"
export PATH="$build/bin:$PATH"
utility_machine_stop() {
  [ -z "${JOV_ROAD_LOG:-}" ] || cat "$log"/JOVUTILITY_*.log >"$JOV_ROAD_LOG" 2>/dev/null || true
  echo "id=1" >"$JOV_ROOT/session.conf" 2>/dev/null || true
  sleep 2
  [ -n "${copy:-}" ] && kill "$copy" 2>/dev/null || true
  jovhost stop >/dev/null 2>&1 || true
  cleanup
}

utility_machine_prepare() {
  export JOV_ROOT="$work/machine"
  mkdir -p "$JOV_ROOT"
  trap utility_machine_stop EXIT
  bash "$root/scripts/machine-setup.sh" "$build/bin" >/dev/null
  product='HKLM\SOFTWARE\Zarv Corporation\Velarion Software'
  local machine
  machine="$(cd "$JOV_ROOT" && pwd)"
  jovreg set "$product\\utility" LogLevel dword "$1" >/dev/null
  jovreg set "$product\\utility" LogFolder sz "C:${machine//\//\\}\\log" >/dev/null
  log="$JOV_ROOT/log"
}

utility_machine_start() {
  printf 'user=%s\ndisplay=%s\n' "$(id -u)" "$display" >"$JOV_ROOT/session.conf"
  [ -z "${session_home:-}" ] || echo "home=$session_home" >>"$JOV_ROOT/session.conf"
  jovhost start >/dev/null
}

logged() { grep -qas "$1" "$log"/JOVUTILITY_*.log; }

wait_for() {
  for _ in $(seq "$2"); do logged "$1" && return 0; sleep 0.1; done
  echo "the Utility's log never held: $1" >&2
  cat "$log"/JOVUTILITY_*.log >&2 || true
  exit 1
}

utility_program_start() {
  for _ in $(seq 20); do
    JOVUtility || true
    for _ in $(seq 25); do logged "pMainFrame->ShowWindow" && break 2; sleep 0.2; done
  done
  wait_for "pMainFrame->ShowWindow" 10
  copy=$(grep -as "Velarion Utility started" "$log"/JOVUTILITY_*.log | sed -n 's/.*Utility: \([0-9]*\).*/\1/p' | tail -1)
}

dump_readable() {
  local size threads mains
  [ -f "$1" ] || { echo "$(basename "$1") is not there" >&2; return 1; }
  size=$(stat -c %s "$1")
  gdb -batch -nx -iex "set debuginfod enabled off" -ex "thread apply all bt" "$build/bin/$2" "$1" >"$work/gdb.out" 2>&1 ||
    true
  threads=$(grep -c "^Thread [0-9]* (LWP" "$work/gdb.out" || true)
  mains=$(grep -c " in main (" "$work/gdb.out" || true)
  echo "$(basename "$1"): $size bytes, $threads threads, main's stack $mains"
  [ "$size" -lt $((64 << 20)) ] && [ "$threads" -ge 2 ] && [ "$mains" = 1 ] || { cat "$work/gdb.out" >&2; return 1; }
}
