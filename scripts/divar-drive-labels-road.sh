#!/usr/bin/env bash
# The Divar's drive rows named again by themselves after the kernel host's death and start, as its user
# sees them: a machine of three VMT-K12U units (two KWC300R cartridges and a KWC300RE), the kernel host,
# the service and a logon session on a virtual display, and JOVFiler started as README.md starts it.
# The cartridge tree's drive rows are read as the window last painted them (the program writes them to
# the file JOVFILER_TREE_ROWS names after each paint; nothing in the test asks the program for them, and
# nothing is clicked). Three times over: the rows carry their labels, the kernel host is killed (kill
# -9), the rows go, some seconds pass, `jovhost start`; then every quarter second the units' status
# lines and the rows are read, until every row carries its volume's label (at most 60 s). Each row is
# to carry it within 5 s of its volume's mount; the seconds are printed.
# Usage: scripts/divar-drive-labels-road.sh [build dir]   (JOV_NO_BUILD=1: use the programs as built;
# JOV_SHOT_DIR: the window photographed once every row is named again after the first start)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
[ -n "${JOV_NO_BUILD:-}" ] ||
  nice cmake --build "$build" -j 3 --target divar JOVService JOVWriterHandler jovhost jovcart jovreg
xvfb_screen=1320x840x24
. "$root/scripts/utility-machine.sh"
utility_machine_prepare 1
units=(unit0 unit1 unit2)
media=(KWC300R KWC300R KWC300RE)
for i in "${!units[@]}"; do
  jovcart create "ARCHIVE0$i" "${media[$i]}" "SN-c$i" >/dev/null
  jovcart unit "${units[$i]}" VMT-K12U "SN-${units[$i]}" >/dev/null
  jovcart load "ARCHIVE0$i" "${units[$i]}" >/dev/null
done
machine="$(cd "$JOV_ROOT" && pwd)"
divar_log="$machine/ProgramData/Zarv Corporation/Velarion Software/Log"
rows="$work/rows.txt"
mkdir -p "$work/appdata"
utility_machine_start

fail() {
  echo "divar drive labels road: $1" >&2
  echo "rows as painted:" >&2
  cat "$rows" >&2 2>/dev/null || true
  jovhost status >&2 || true
  grep -ah "JOVExplorerEngineImpl\|JovDriveObject\|JOVTreeModel" "$divar_log"/JOVF_*.log | tail -120 >&2 || true
  exit 1
}
status_lines() { jovhost status 2>/dev/null || true; }
# field <unit> <status lines> <sed expression>: a field of the unit's status line, empty when it has none.
field() { grep "^unit $1 " <<<"$2" | sed -n "$3" | head -1; }
wait_sessions() {
  for _ in $(seq 600); do
    local status open=0
    status=$(status_lines)
    for unit in "${units[@]}"; do grep -q "^unit $unit .*writer handler session open" <<<"$status" && open=$((open + 1)); done
    [ "$open" = "${#units[@]}" ] && return 0
    sleep 0.2
  done
  fail "the units' sessions did not open"
}
# Each unit's letter and its volume's label, from its status line.
letter=() label=()
learn_units() {
  local status
  status=$(status_lines)
  for i in "${!units[@]}"; do
    letter[i]=$(field "${units[$i]}" "$status" 's/.* letter \([A-Z]:\).*/\1/p')
    label[i]=$(field "${units[$i]}" "$status" 's/.* label "\([^"]*\)".*/\1/p')
    [ -n "${letter[$i]}" ] && [ -n "${label[$i]}" ] || fail "${units[$i]} has no letter or label: $status"
  done
}
# seconds <from> <to>: the seconds between two clock readings.
seconds() { awk "BEGIN { printf \"%.2f\", $2 - $1 }"; }
# named <unit index>: whether the painted rows hold the unit's row with its volume's label.
named() { grep -qxF "${label[$1]} (${letter[$1]})" "$rows" 2>/dev/null; }
all_named() {
  for i in "${!units[@]}"; do named "$i" || return 1; done
}

wait_sessions
learn_units
LOCALAPPDATA="C:${work//\//\\}\\appdata" JOVFILER_TREE_ROWS="$rows" JOVFiler >"$work/filer.out" 2>&1 &
filer=$!
trap 'kill "$filer" 2>/dev/null || true; utility_machine_stop' EXIT
for _ in $(seq 600); do grep -qas "Velarion Divar started" "$divar_log"/JOVF_*.log && break; sleep 0.1; done
grep -qas "Velarion Divar started" "$divar_log"/JOVF_*.log || fail "JOVFiler did not start"

for run in 1 2 3; do
  for _ in $(seq 300); do all_named && break; sleep 0.2; done
  all_named || fail "run $run: the rows were not named before the kill"
  echo "run $run: before the kill: $(tr '\n' ';' <"$rows")"
  sleep 5  # the window up for a while
  host=$(status_lines | sed -n 's/^kernel host pid \([0-9]*\).*/\1/p')
  [ -n "$host" ] || fail "run $run: no kernel host"
  kill -9 "$host"
  for _ in $(seq 200); do [ -s "$rows" ] || break; sleep 0.1; done
  [ -s "$rows" ] && fail "run $run: the rows did not go with the kernel host"
  echo "run $run: after the kill: no drive row"
  sleep 3  # the host gone for some seconds
  jovhost start >/dev/null
  start=$(date +%s.%N)
  declare -A mounted=() labelled=()
  # Every quarter second: the units' mounts and the rows; a row's label counts only once its volume is
  # mounted again. The rows are printed each second.
  for tick in $(seq 240); do
    status=$(status_lines)
    now=$(date +%s.%N)
    for i in "${!units[@]}"; do
      [ -n "${mounted[$i]:-}" ] || ! grep -q "^unit ${units[$i]} .* volume mounted" <<<"$status" || mounted[$i]=$now
      [ -n "${mounted[$i]:-}" ] && [ -z "${labelled[$i]:-}" ] && named "$i" && labelled[$i]=$now
    done
    [ $((tick % 4)) = 1 ] && printf 'run %d: %4.1f s: %s\n' "$run" "$(seconds "$start" "$now")" "$(tr '\n' ';' <"$rows")"
    [ "${#labelled[@]}" = "${#units[@]}" ] && break
    sleep 0.25
  done
  for i in "${!units[@]}"; do
    [ -n "${mounted[$i]:-}" ] || fail "run $run: ${units[$i]}'s volume was not mounted within 60 s"
    [ -n "${labelled[$i]:-}" ] || fail "run $run: the row of ${letter[$i]} had no label ${label[$i]} within 60 s"
    took=$(seconds "${mounted[$i]}" "${labelled[$i]}")
    echo "run $run: ${letter[$i]} named \"${label[$i]}\" $took s after its volume's mount"
    awk "BEGIN { exit !($took < 5) }" || fail "run $run: ${letter[$i]} named $took s after its volume's mount"
  done
  unset mounted labelled
  [ "$run" != 1 ] || [ -z "${JOV_SHOT_DIR:-}" ] || import -window root "$JOV_SHOT_DIR/divar-drive-labels-restart.png"
  wait_sessions
done
kill -0 "$filer" || fail "JOVFiler ended"
echo "divar drive labels road: every drive row named by itself after each of three starts of the kernel host"
