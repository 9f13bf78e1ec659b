# Sourced by the tests that run the real program on a private X server.

# Polls the command until it succeeds, at most $1 seconds.
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 20))); do
    if "$@"; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Starts an X server of its own on a free display, logging into $1; sets
# server (its process) and DISPLAY, and has Qt use it.
start_private_x() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1/display" 2>"$1/xvfb.log" &
  server=$!
  within 10 test -s "$1/display" || fail "no X server"
  export DISPLAY=":$(head -n 1 "$1/display")"
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}
