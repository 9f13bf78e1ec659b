#!/usr/bin/env bash
# The real program's window as a screen reader meets it, on a private X
# server with an accessibility bus of its own: accessible_window.py says what.
# Usage: check_accessible_window.sh PROGRAM DEMO_DB_TOOL WORK_DIR
set -euo pipefail
. "$(dirname "$0")/private_x.sh"
. "$(dirname "$0")/accessibility_bus.sh"
program=$(realpath "$1")
demo_db=$2
work=$3
driver=$(realpath "$(dirname "$0")/accessible_window.py")

require_accessibility "accessible window" Xvfb xdotool
if [ -z "${KALIVOR_OWN_SESSION_BUS:-}" ]; then
  KALIVOR_OWN_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work"
server=""
bus=""
app=""
trap stop_started EXIT

start_accessible_x "$work"

"$demo_db" "$work/phones.sqlite" --entries 20 >/dev/null
(cd "$work" && exec "$program" phones.sqlite) &
app=$!

wid=""
find_window() { wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
within 20 find_window || fail "no window appeared"
xdotool windowfocus --sync "$wid"

/usr/bin/python3 "$driver" "$app"
