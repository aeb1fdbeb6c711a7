#!/usr/bin/env bash
# Runs a command with an X server: the current one when DISPLAY works, else a private Xvfb.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
# Xvfb picks a free display itself and writes its number to the descriptor once it accepts
# connections, so parallel runs cannot race for one number.
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 200); do
  [ -s "$numfile" ] && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.05
done
n=$(tr -dc 0-9 <"$numfile")
if [ -z "$n" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$n"
"$@"
