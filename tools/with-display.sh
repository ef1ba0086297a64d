#!/bin/sh
# Runs a command on the current display, or, when there is none, on a virtual one (Xvfb with
# the openbox window manager) that ends with the command.
set -eu
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$@"
fi
echo "No display found: starting a virtual display (Xvfb) for the launcher." >&2
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r num <"$fifo"
rm -f "$fifo"
export DISPLAY=":$num"
echo "Virtual display $DISPLAY is running (Xvfb); the window is drawn there." >&2
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT INT TERM
set +e
"$@"
code=$?
exit $code
