# Sourced by the scripts that drive a demonstration on a virtual display: starts Xvfb (1024x600x24, or
# $xvfb_screen) on a free display and exports DISPLAY; makes the folder $work; on exit kills the program
# whose pid is in $demo, then Xvfb, and removes $work.
. "$root/scripts/xvfb-start.sh"
xvfb_start "${xvfb_screen:-1024x600x24}"
work="$(mktemp -d)"
cleanup() {
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY="$display"
