# Sourced: `xvfb_start <width>x<height>x<depth>` starts Xvfb on a display the server itself finds free
# and names on -displayfd once it accepts clients, so scripts running side by side never take one
# display; sets $xvfb to its pid and $display to ":<number>" (empty when the server did not start).
# -noreset: by default the server resets whenever its last client leaves, and a client connecting
# during that reset is dropped ("could not connect to display"); between two xdotool calls of a
# script there is often no client, and on a busy machine the reset takes long enough to be hit.
xvfb_start() {
  local fifo number=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$fifo" &
  xvfb=$!
  read -r number <"$fifo" || true
  rm -f "$fifo"
  display="${number:+:$number}"
}
