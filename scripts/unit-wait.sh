# Sourced by the scripts that drive a live machine: the state of unit0 from the kernel host's status
# line, and a bounded wait for it.
#   wait_for <text in the status line> <what> [<minutes, 2 unless given>]
unit_line() { jovhost status | grep '^unit unit0 '; }
wait_for() {
  local minutes=${3:-2}
  for _ in $(seq 1 $((minutes * 300))); do
    if unit_line | grep -q -- "$1"; then return 0; fi
    sleep 0.2
  done
  echo "$(basename "$0" .sh): $2 did not come within $minutes minutes:" >&2
  unit_line >&2 || true
  exit 1
}
# The machine as users start it with one unit: the installer's settings (machine-setup.sh with the
# programs' folder), a blank KWC300R cartridge "archive" in a VMT-K12U unit0, the kernel host with the
# service, and the cartridge mounted writable.
#   start_one_unit_machine <programs' folder>
start_one_unit_machine() {
  bash "$(dirname "${BASH_SOURCE[0]}")/machine-setup.sh" "$1" >/dev/null
  jovcart create archive KWC300R >/dev/null
  jovcart unit unit0 VMT-K12U >/dev/null
  jovcart load archive unit0
  jovhost start
  wait_for "(read-write)" "a writable mount of the cartridge"
}
