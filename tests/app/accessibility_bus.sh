# Sourced, after private_x.sh, by the tests that read the real program
# through an accessibility bus of their own, as a screen reader does.

launcher=/usr/libexec/at-spi-bus-launcher

# Ends the test as skipped unless the tools named and the bus are here;
# $1 names the test in the message.
require_accessibility() {
  local label=$1
  shift
  for tool in "$@" dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
      echo "$label: $tool is not installed (scripts/setup.sh installs it)"
      exit 77
    fi
  done
  if [ ! -x "$launcher" ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "$label: no accessibility bus or pyatspi (scripts/setup.sh installs them)"
    exit 77
  fi
}

fail() {
  echo "FAIL $*"
  exit 1
}

# The program first, then the bus, then its X server.
stop_started() {
  for pid in $app $bus $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# An X server of its own on a free display, logging into $1, and the
# accessibility bus on it; sets server and bus.
start_accessible_x() {
  start_private_x "$1"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  "$launcher" --launch-immediately >/dev/null 2>&1 &
  bus=$!
}
