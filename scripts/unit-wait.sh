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
