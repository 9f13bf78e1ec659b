#!/usr/bin/env bash
# The time from SIGTERM to the end of the real program, on a private X
# server: idle with its window up, and in the middle of a search over FILE
# (the search is stopped first). Prints each run's milliseconds and the
# exit code. Printed figures only.
# Usage: bench/sigterm_to_exit.sh PROGRAM [FILE [RUNS]]
set -euo pipefail
program=$(realpath "$1")
file=${2:-}
runs=${3:-10}
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

for state in idle searching; do
  [ "$state" = searching ] && [ -z "$file" ] && break
  for run in $(seq "$runs"); do
    if [ -n "$file" ]; then
      "$program" "$file" &
    else
      (cd "$work" && exec "$program") &
    fi
    app=$!
    wid=""
    for _ in $(seq 200); do
      wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
      sleep 0.05
    done
    xdotool windowfocus --sync "$wid"
    if [ "$state" = searching ]; then
      xdotool type --delay 20 "zzzz-nowhere"
      xdotool key Return
      sleep 0.5
    fi
    started=$(date +%s%N)
    kill -TERM "$app"
    code=0
    wait "$app" || code=$?
    ended=$(date +%s%N)
    echo "$state run $run: $(((ended - started) / 1000)) us from SIGTERM to the end, code $code"
  done
done
