#!/usr/bin/env bash
# Save, then Exit at once, in the real program on a private X server with a
# stand-in text viewer as the desktop's default: the program ends at once
# with code 0 and nothing of it stays; the watch helper alone remains, with
# only the descriptors it needs, until the viewer (which starts only when
# told, then peeks and reads) has had the whole file; then the export's
# directory and the helper are gone.
# Usage: check_save_then_exit.sh PROGRAM DEMO_DB_TOOL WORK_DIR
set -euo pipefail
program=$(realpath "$1")
demo_db=$2
work=$3
helper="$(dirname "$program")/kalivor-export-watch"

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "save then exit: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work/tmp" "$work/data/applications" "$work/config" "$work/none"
server=""
app=""
watcher=""
cleanup() {
  touch "$work/go" # a viewer still waiting ends
  for pid in $app $watcher $server; do
    kill "$pid" 2>/dev/null || true
  done
  [ -z "$server" ] || wait "$server" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL $*"
  exit 1
}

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

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
within 10 test -s "$work/display" || fail "no X server"
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

"$demo_db" "$work/fone.db3" --entries 20 >/dev/null

# The viewer waits for the word of the test, peeks at the type, then reads.
cat >"$work/viewer.sh" <<EOF
#!/bin/sh
set -e
for i in \$(seq 1200); do [ -e '$work/go' ] && break; sleep 0.05; done
head -c 2 "\$1" > '$work/peek'
sleep 0.3
cp "\$1" '$work/copy.part'
mv '$work/copy.part' '$work/copy'
EOF
chmod 755 "$work/viewer.sh"
cat >"$work/data/applications/kalivor-test-viewer.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test viewer
Exec=$work/viewer.sh %f
MimeType=text/plain;
NoDisplay=true
EOF
printf '[Default Applications]\ntext/plain=kalivor-test-viewer.desktop\n' >"$work/config/mimeapps.list"

# Every process started from here on carries the marker in its environment.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_DIRS="$work/none" XDG_CONFIG_DIRS="$work/none"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp" KALIVOR_EXPORT_QUIET_MS=500 KALIVOR_TEST_MARKER="$work"
(cd "$work" && exec "$program") &
app=$!

wid=""
find_window() { wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
within 20 find_window || fail "no window appeared"
xdotool windowfocus --sync "$wid"

exports() { find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'kalivor-*' | wc -l; }
one_export() { [ "$(exports)" -eq 1 ]; }

# Enter searches; Save (F10, Right past the disabled Back and Next, Return)
# does nothing until the rows are there, so it is given again until a file
# is written.
xdotool key Return
for attempt in 1 2 3 4 5; do
  xdotool key F10 Right Return
  if within 3 one_export; then
    break
  fi
done
one_export || fail "Save wrote no export"
export_file=$(find "$work/tmp" -mindepth 2 -name export.txt)
[ -n "$export_file" ] || fail "no export.txt"

# Exit: F10, Right to Save, Right to Exit, Return.
started=$(date +%s%N)
xdotool key F10 Right Right Return
within 5 sh -c "! kill -0 $app 2>/dev/null" || fail "the program did not end"
ended=$(date +%s%N)
code=0
wait "$app" || code=$?
app=""
[ "$code" -eq 0 ] || fail "exit code $code"
echo "ok   the program ended $(((ended - started) / 1000000)) ms after Exit, code 0"

# What runs now that carries the marker: the helper alone, known by its
# executable; nothing whose executable is the program.
watchers=()
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  exe=$(readlink "$dir/exe" 2>/dev/null) || continue
  if [ "$exe" = "$program" ] && tr '\0' '\n' <"$dir/environ" 2>/dev/null |
    grep -qxF "KALIVOR_TEST_MARKER=$work"; then
    fail "a process of the program is left: $pid $(tr '\0' ' ' <"$dir/cmdline")"
  fi
  if [ "$exe" = "$helper" ] && tr '\0' '\n' <"$dir/cmdline" | grep -qF "$work/tmp/"; then
    watchers+=("$pid")
  fi
done
[ "${#watchers[@]}" -eq 1 ] || fail "expected one helper, found ${#watchers[@]}"
watcher=${watchers[0]}
echo "ok   the helper $watcher remains: $(tr '\0' ' ' <"/proc/$watcher/cmdline")"

# Its descriptors: the standard three on /dev/null, the watch, the directory.
fds=$(for fd in /proc/"$watcher"/fd/*; do echo "${fd##*/} $(readlink "$fd")"; done | sort -n)
expected_fds=$(printf '0 /dev/null\n1 /dev/null\n2 /dev/null\n3 anon_inode:inotify\n4 %s\n' \
  "$(dirname "$export_file")")
[ "$fds" = "$expected_fds" ] || fail "the helper's descriptors:\n$fds"
[ "$(readlink "/proc/$watcher/cwd")" = "/" ] || fail "the helper's folder is not /"
[ ! -s "/proc/$watcher/environ" ] || fail "the helper has an environment"
own_session=$(awk '{print $6}' /proc/self/stat)
[ "$(awk '{print $6}' "/proc/$watcher/stat")" != "$own_session" ] || fail "the helper shares our session"
grep -E '^(VmRSS|RssAnon|RssFile):' "/proc/$watcher/status" | tr -s ' \t' ' ' | sed 's/^/     helper /'
[ -e "$export_file" ] || fail "the export went before the viewer read it"

# The viewer starts reading now.
touch "$work/go"
within 20 test -e "$work/copy" || fail "the viewer got no copy"
[ "$(od -An -tx1 "$work/peek" | tr -d ' \n')" = "fffe" ] || fail "the peek did not see the byte-order mark"
# UTF-16LE code units, one a line: the byte-order mark first, a line feed
# ending each row that the empty criteria find (an entry with a NULL field
# matches no LIKE).
rows=$(sqlite3 "$work/fone.db3" \
  "select count(*) from fone where numb like '%' and nam like '%' and adr like '%'")
units=$(od -An -v -tx2 --endian=little "$work/copy" | tr -s ' \n' '\n' | sed '/^$/d')
[ "$(head -n 1 <<<"$units")" = "feff" ] || fail "the copy does not start with the byte-order mark"
lines=$(grep -c '^000a$' <<<"$units")
[ "$lines" -eq "$rows" ] || fail "the copy holds $lines lines, not $rows"
echo "ok   the viewer peeked and then read the whole file: $lines lines"

gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
within 20 gone "$watcher" || fail "the helper is still there"
watcher=""
[ "$(exports)" -eq 0 ] || fail "the export's directory is left"
echo "ok   the export's directory and the helper are gone"
