#!/usr/bin/env bash
# kalivor FILE, then FILE removed while the window runs, then Enter: the
# error box shows the engine's message, read here as a screen reader reads
# it, and no new FILE is made, neither by that search nor by the next.
# SIGTERM while the second box is up ends the program at once, code 0.
# Usage: check_named_file_removed.sh PROGRAM DEMO_DB_TOOL WORK_DIR
set -euo pipefail
. "$(dirname "$0")/private_x.sh"
. "$(dirname "$0")/accessibility_bus.sh"
program=$(realpath "$1")
demo_db=$2
work=$3

require_accessibility "named file removed" Xvfb xdotool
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

file="$work/phones.sqlite"
"$demo_db" "$file" --entries 20 >/dev/null
(cd "$work" && exec "$program" phones.sqlite) &
app=$!

wid=""
find_window() { wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
within 20 find_window || fail "no window appeared"
xdotool windowfocus --sync "$wid"

# The texts of the program's error boxes, one a line, as the accessibility
# bus gives them.
box_texts() {
  /usr/bin/python3 - "$app" <<'PY'
import sys, pyatspi
pid = int(sys.argv[1])
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    for window in app:
        if window is not None and window.getRole() == pyatspi.ROLE_ALERT:
            for part in window:
                if part is not None and part.getRole() == pyatspi.ROLE_LABEL and part.name:
                    print(part.name)
PY
}
some_box() { [ -n "$(box_texts 2>/dev/null)" ]; }
no_box() { [ -z "$(box_texts 2>/dev/null)" ]; }

rm "$file"
expected="SQL Error: unable to open database file."
for attempt in first second; do
  xdotool key Return
  within 10 some_box || fail "no error box after the $attempt Enter"
  shown=$(box_texts)
  [ "$shown" = "$expected" ] || fail "the box says: $shown"
  [ ! -e "$file" ] || fail "the $attempt search made $file"
  echo "ok   the $attempt search: the box says \"$shown\", and there is no FILE"
  if [ "$attempt" = first ]; then
    xdotool key Return # OK
    within 10 no_box || fail "the box stayed after OK"
  fi
done

# SIGTERM while the box is up: the box closes with the window, at once.
kill -TERM "$app"
within 5 sh -c "! kill -0 $app 2>/dev/null" || fail "SIGTERM with the box up did not end the program"
code=0
wait "$app" || code=$?
app=""
[ "$code" -eq 0 ] || fail "exit code $code"
[ ! -e "$file" ] || fail "$file was made"
echo "ok   SIGTERM with the box up ended the program with code 0, and FILE is still gone"
