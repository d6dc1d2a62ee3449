# Sourced by the scripts that drive a demonstration on a virtual display: starts Xvfb (1024x600x24, or
# $xvfb_screen) on a free display and exports DISPLAY; makes the folder $work; on exit kills the program
# whose pid is in $demo, then Xvfb, and removes $work.
ready_fifo="$(mktemp -u)"
mkfifo "$ready_fifo"
Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-1024x600x24}" -nolisten tcp 3>"$ready_fifo" &
xvfb=$!
read -r display_number <"$ready_fifo"  # written once the server accepts clients
rm -f "$ready_fifo"
work="$(mktemp -d)"
cleanup() {
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=":$display_number"
