#!/usr/bin/env bash
# The names a window manager reads from the real program's windows, on a
# private X server: the title is "Kalivor" exactly, whatever the executable
# is called, and the window class is the desktop entry's StartupWMClass when
# the program is started as the entry starts it. An error box's caption is
# the title made from the executable's name, empty for a name that starts
# with a dot.
# Usage: check_window_names.sh PROGRAM DESKTOP_FILE WORK_DIR
set -euo pipefail
program=$1
desktop=$2
work=$3

for tool in Xvfb xprop xwininfo xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "window names: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
server=""
app=""
cleanup() {
  for pid in $app $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The server picks a free display itself and names it on descriptor 3; it
# stays as it is between the two programs instead of resetting.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# A mapped top-level window of process $1 other than window $2.
window_of() {
  for _ in $(seq 200); do
    for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
      if [ "$id" != "${2:-}" ] && xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q " = $1\$" &&
        xwininfo -id "$id" | grep -q "Map State: IsViewable"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  else
    echo "ok   $1: $2"
  fi
}

# Starts the program under the name $1 and checks its window's names.
check() {
  local name=$1 expected_class=$2
  cp "$program" "$work/$name"
  (cd "$work" && exec "./$name") &
  app=$!
  local id
  if ! id=$(window_of "$app"); then
    echo "FAIL $name: no window appeared"
    failures=$((failures + 1))
    return
  fi
  expect "$name _NET_WM_NAME" "$(xprop -id "$id" _NET_WM_NAME)" \
    '_NET_WM_NAME(UTF8_STRING) = "Kalivor"'
  if [ -n "$expected_class" ]; then
    expect "$name WM_CLASS class" \
      "$(xprop -id "$id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')" \
      "$expected_class"
  fi
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
}

# The text of window $1's property $2 of type $3 (xprop writes an empty one
# without quotes); what xprop says when the property is missing otherwise.
text_of() {
  xprop -id "$1" "$2" | sed -e "s/^$2($3) = \"\\(.*\\)\"\$/\\1/" -e "s/^$2($3) = \$//"
}

# Starts the program under the name $1 on a file that is no database and
# presses Enter: the search fails, and the error box's caption must be $2.
check_error_box() {
  local name=$1 expected=$2
  mkdir -p "$work/box"
  cp "$program" "$work/box/$name"
  printf 'no database at all, only text to fail the first search\n' >"$work/box/fone.db3"
  (cd "$work/box" && exec "./$name") &
  app=$!
  local id box
  if ! id=$(window_of "$app"); then
    echo "FAIL $name: no window appeared"
    failures=$((failures + 1))
    return
  fi
  xdotool windowfocus --sync "$id"
  xdotool key Return
  if ! box=$(window_of "$app" "$id"); then
    echo "FAIL $name: no error box appeared"
    failures=$((failures + 1))
  else
    expect "$name error box _NET_WM_NAME" "$(text_of "$box" _NET_WM_NAME UTF8_STRING)" "$expected"
    expect "$name error box WM_NAME" "$(text_of "$box" WM_NAME STRING)" "$expected"
  fi
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
}

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
check "$(basename "$exec_name")" "$startup_class"
check DIRVIEW.EXE ""
check_error_box DIRVIEW.EXE Dirview
check_error_box .Phone ""

if [ "$failures" -ne 0 ]; then
  exit 1
fi
