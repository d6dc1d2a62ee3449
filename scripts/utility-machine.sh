# Sourced by the Utility's display scripts after scripts/xvfb-display.sh: a machine in "$work/machine"
# for the Utility as its user starts it (the programs of "$build/bin" on PATH).
#   utility_machine_prepare <log level>   the machine's folder and settings, the Utility's log level
#                                          and folder; stops the machine (and the copy "$copy" names) at exit
#   utility_machine_start                  the logon session on "$display" and the kernel host
# Between the two a script makes its units and cartridges. Sets JOV_ROOT, product and log.
utility_machine_stop() {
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
  jovhost start >/dev/null
}
