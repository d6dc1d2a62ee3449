# Sourced by the scripts that drive a dialog of controls with xdotool: starts the program `$1` of
# $build/bin on a virtual display (xvfb-display.sh), waits for the rectangles of its controls in
# $work/ready (a line "id left top right bottom" each) and leaves what it prints on closing in
# $work/state; $demo is its process. at() and click() find a control by its id.
. "$root/scripts/xvfb-display.sh"
QT_QPA_PLATFORM=xcb "$build/bin/$1" "$work/ready" >"$work/state" &
demo=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "$1 did not come up" >&2; exit 1; }
# The centre of a control, or a point at a fraction of its width and height.
at() {
  awk -v id="$1" -v fx="${2:-0.5}" -v fy="${3:-0.5}" \
    '$1 == id { printf "%d %d", $2 + ($4 - $2) * fx, $3 + ($5 - $3) * fy }' "$work/ready"
}
click() {
  # shellcheck disable=SC2046
  xdotool mousemove $(at "$@") click 1
  sleep 0.2
}
