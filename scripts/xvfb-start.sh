# Sourced: `xvfb_start <width>x<height>x<depth>` starts Xvfb on a display the server itself finds free
# and names on -displayfd once it accepts clients, so scripts running side by side never take one
# display; sets $xvfb to its pid and $display to ":<number>" (empty when the server did not start).
xvfb_start() {
  local fifo number=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$fifo" &
  xvfb=$!
  read -r number <"$fifo" || true
  rm -f "$fifo"
  display="${number:+:$number}"
}
