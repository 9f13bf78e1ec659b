#!/usr/bin/env bash
# The real program's window as a screen reader meets it, on a private X
# server with an accessibility bus of its own: accessible_window.py says what.
# Usage: check_accessible_window.sh PROGRAM DEMO_DB_TOOL WORK_DIR
set -euo pipefail
. "$(dirname "$0")/private_x.sh"
program=$(realpath "$1")
demo_db=$2
work=$3
driver=$(realpath "$(dirname "$0")/accessible_window.py")
launcher=/usr/libexec/at-spi-bus-launcher

for tool in Xvfb xdotool dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "accessible window: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done
if [ ! -x "$launcher" ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "accessible window: no accessibility bus or pyatspi (scripts/setup.sh installs them)"
  exit 77
fi
if [ -z "${KALIVOR_OWN_SESSION_BUS:-}" ]; then
  KALIVOR_OWN_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work"
server=""
bus=""
app=""
# The program goes before its X server.
cleanup() {
  for pid in $app $bus $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

fail() {
  echo "FAIL $*"
  exit 1
}

start_private_x "$work"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$launcher" --launch-immediately >/dev/null 2>&1 &
bus=$!

"$demo_db" "$work/phones.sqlite" --entries 20 >/dev/null
(cd "$work" && exec "$program" phones.sqlite) &
app=$!

wid=""
find_window() { wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
within 20 find_window || fail "no window appeared"
xdotool windowfocus --sync "$wid"

/usr/bin/python3 "$driver" "$app"
