#!/usr/bin/env bash
# kalivor FILE where FILE is missing or a folder, on a private X server: the
# refusal is said in the error box, read here through the accessibility bus
# as a screen reader reads it, the same line stays on standard error, and
# after OK the program ends with exit code 2; SIGTERM while the box is up
# closes it and ends the program with the same code.
# Usage: check_start_refusal.sh PROGRAM WORK_DIR
set -euo pipefail
. "$(dirname "$0")/private_x.sh"
. "$(dirname "$0")/accessibility_bus.sh"
program=$(realpath "$1")
work=$2

require_accessibility "start refusal" Xvfb
if [ -z "${KALIVOR_OWN_SESSION_BUS:-}" ]; then
  KALIVOR_OWN_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work/folder.db3"
server=""
bus=""
app=""
trap stop_started EXIT

start_accessible_x "$work"

# The program's error box as the bus tells it: its caption (the title made
# from the executable's name), then its texts,
# one a line. With "press", its first button is pressed.
box() {
  /usr/bin/python3 - "$app" "${1:-}" <<'PY'
import sys, pyatspi
pid, press = int(sys.argv[1]), sys.argv[2] == "press"
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    for window in app:
        if window is None or window.getRole() != pyatspi.ROLE_ALERT:
            continue
        print(window.name)
        for part in window:
            if part is not None and part.getRole() == pyatspi.ROLE_LABEL and part.name:
                print(part.name)
        buttons = pyatspi.findAllDescendants(
            window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if press and buttons:
            buttons[0].queryAction().doAction(0)
PY
}
some_box() { [ -n "$(box 2>/dev/null)" ]; }
ended() { ! kill -0 "$app" 2>/dev/null; }

for case in missing folder sigterm; do
  if [ "$case" != folder ]; then
    file=gone/fone.db3
    said="файл «gone/fone.db3» не найден"
  else
    file=folder.db3
    said="«folder.db3» — не обычный файл"
  fi
  (cd "$work" && exec "$program" "$file" 2>"$work/$case.stderr") &
  app=$!
  within 20 some_box || fail "$case: no error box"
  shown=$(box)
  expected=$(printf 'kalivor\n%s.' "$said")
  [ "$shown" = "$expected" ] || fail "$case: the box says: $shown"
  if [ "$case" = sigterm ]; then
    kill -TERM "$app"
  else
    box press >/dev/null
  fi
  within 10 ended || fail "$case: the program did not end"
  code=0
  wait "$app" || code=$?
  app=""
  [ "$code" -eq 2 ] || fail "$case: exit code $code"
  line=$(head -n 1 "$work/$case.stderr")
  [ "$line" = "kalivor: $said" ] || fail "$case: standard error says: $(cat "$work/$case.stderr")"
  [ ! -e "$work/gone" ] || fail "$case: the program made $work/gone"
  echo "ok   $case: the box \"$(echo "$shown" | tail -n 1)\" under the title \"kalivor\", the line" \
    "\"$line\" on standard error, exit code 2 after $([ "$case" = sigterm ] && echo SIGTERM || echo OK)"
done
