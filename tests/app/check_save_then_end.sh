#!/usr/bin/env bash
# Save, then the window ends at once, in the real program on a private X
# server with a stand-in text viewer as the desktop's default. The helper
# that Save started keeps the export: it runs from Save on, with only the
# descriptors it needs, and no end of the window changes anything for it.
# The viewer (which starts only when told) gets the whole file, then the
# export's directory and the helper are gone within the removal times.
#
# CASE is how the window ends, or what the viewer does:
#   exit              the Exit command (F10, arrows, Return)
#   sigterm, sighup, sigint
#                     the signal: the window ends as on Exit, code 0
#   sigkill           killed: nothing of the window runs any more
#   held-slash, held-link
#                     TMPDIR given as DIR/ or as a symbolic link to DIR;
#                     the viewer holds the file open past the quiet period,
#                     then opens it again by name
#   watch-killed      the watch killed (kill -9) before the viewer reads,
#                     then Exit: the export stays, and the next start of the
#                     program removes it
# Usage: check_save_then_end.sh PROGRAM DEMO_DB_TOOL WORK_DIR CASE
set -euo pipefail
. "$(dirname "$0")/private_x.sh"
program=$(realpath "$1")
demo_db=$2
work=$3
case=$4
helper="$(dirname "$program")/kalivor-export-watch"
quiet_ms=500

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "save then end: $tool is not installed (scripts/setup.sh installs it)"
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
  echo -e "FAIL $case: $*"
  exit 1
}

start_private_x "$work"
unset DBUS_SESSION_BUS_ADDRESS

"$demo_db" "$work/fone.db3" --entries 20 >/dev/null

# The viewer waits for the word of the test; then it peeks at the type and
# reads, or holds the file open past the quiet period and reads it again by
# name.
case $case in
held-*)
  read_step="exec 3< \"\$1\"; sleep $((quiet_ms * 3 / 1000)).$((quiet_ms * 3 % 1000)); cat <&3 > '$work/held'; cp \"\$1\" '$work/copy.part'; exec 3<&-"
  ;;
*)
  read_step="head -c 2 \"\$1\" > '$work/peek'; sleep 0.3; cp \"\$1\" '$work/copy.part'"
  ;;
esac
cat >"$work/viewer.sh" <<EOF
#!/bin/sh
set -e
for i in \$(seq 1200); do [ -e '$work/go' ] && break; sleep 0.05; done
$read_step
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

tmpdir="$work/tmp"
case $case in
held-slash) tmpdir="$work/tmp/" ;;
held-link)
  ln -s tmp "$work/tmp-link"
  tmpdir="$work/tmp-link"
  ;;
esac

# Every process started from here on carries the marker in its environment.
# Job control: the program is not started with SIGINT ignored, as a
# background job of a script would be.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_DIRS="$work/none" XDG_CONFIG_DIRS="$work/none"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$tmpdir" KALIVOR_EXPORT_QUIET_MS=$quiet_ms KALIVOR_TEST_MARKER="$work"
set -m
(cd "$work" && exec "$program") &
app=$!
set +m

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
export_dir=$(dirname "$export_file")

# The helpers that watch an export of this test, known by their executable.
helpers() {
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" = "$helper" ] || continue
    if tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | grep -qF "$work/tmp/"; then
      echo "${dir#/proc/}"
    fi
  done
}

# From Save on, while the window still runs, the helper keeps the export
# (started the moment after the viewer, which the file's writing precedes).
one_helper() { [ "$(helpers | wc -l)" -eq 1 ]; }
within 5 one_helper || true
mapfile -t watchers < <(helpers)
[ "${#watchers[@]}" -eq 1 ] || fail "expected one helper after Save, found ${#watchers[@]}"
watcher=${watchers[0]}
echo "ok   Save started the helper $watcher: $(tr '\0' ' ' <"/proc/$watcher/cmdline")"
# The directory's real path, whatever the spelling of TMPDIR.
grep -qzxF "$export_dir" "/proc/$watcher/cmdline" || fail "the helper was not given $export_dir"

# Its descriptors: the standard three on /dev/null, the watch, the directory.
fds=$(for fd in /proc/"$watcher"/fd/*; do echo "${fd##*/} $(readlink "$fd")"; done | sort -n)
expected_fds=$(printf '0 /dev/null\n1 /dev/null\n2 /dev/null\n3 anon_inode:inotify\n4 %s\n' "$export_dir")
[ "$fds" = "$expected_fds" ] || fail "the helper's descriptors:\n$fds"
[ "$(readlink "/proc/$watcher/cwd")" = "/" ] || fail "the helper's folder is not /"
[ ! -s "/proc/$watcher/environ" ] || fail "the helper has an environment"
own_session=$(awk '{print $6}' /proc/self/stat)
[ "$(awk '{print $6}' "/proc/$watcher/stat")" != "$own_session" ] || fail "the helper shares our session"
[ "$(awk '{print $6}' "/proc/$watcher/stat")" != "$(awk '{print $6}' "/proc/$app/stat")" ] ||
  fail "the helper shares the window's session"
grep -E '^(VmRSS|RssAnon|RssFile):' "/proc/$watcher/status" | tr -s ' \t' ' ' | sed 's/^/     helper /'

# The window ends.
expected_code=0
started=$(date +%s%N)
case $case in
exit | held-*) xdotool key F10 Right Right Return ;; # Right to Save, Right to Exit
watch-killed)
  kill -KILL "$watcher"
  within 5 sh -c "[ -z \"\$(readlink /proc/$watcher/exe 2>/dev/null)\" ]" || fail "the watch did not end"
  xdotool key F10 Right Right Return
  ;;
sigterm) kill -TERM "$app" ;;
sighup) kill -HUP "$app" ;;
sigint) kill -INT "$app" ;;
sigkill)
  kill -KILL "$app"
  expected_code=137
  ;;
*) fail "unknown case" ;;
esac
within 5 sh -c "! kill -0 $app 2>/dev/null" || fail "the program did not end"
ended=$(date +%s%N)
code=0
wait "$app" || code=$?
app=""
[ "$code" -eq "$expected_code" ] || fail "exit code $code, expected $expected_code"
echo "ok   the program ended $(((ended - started) / 1000000)) ms after the $case, code $code"

if [ "$case" = watch-killed ]; then
  [ -e "$export_file" ] || fail "the export went although its watch was killed"
  echo "ok   the killed watch left $export_dir"
  set -m
  (cd "$work" && exec "$program") &
  app=$!
  set +m
  within 20 find_window || fail "no window appeared at the next start"
  [ ! -e "$export_dir" ] || fail "the next start left $export_dir"
  echo "ok   the next start removed it"
  kill -TERM "$app"
  wait "$app" || fail "the next start ended with code $?"
  app=""
  exit 0
fi

# Nothing whose executable is the program runs any more; the same helper
# alone remains.
for dir in /proc/[0-9]*; do
  exe=$(readlink "$dir/exe" 2>/dev/null) || continue
  if [ "$exe" = "$program" ] && tr '\0' '\n' <"$dir/environ" 2>/dev/null |
    grep -qxF "KALIVOR_TEST_MARKER=$work"; then
    fail "a process of the program is left: ${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline")"
  fi
done
[ "$(helpers)" = "$watcher" ] || fail "the helpers now: $(helpers | tr '\n' ' ')"
[ -e "$export_file" ] || fail "the export went before the viewer read it"

# The viewer starts reading now.
touch "$work/go"
within 20 test -e "$work/copy" || fail "the viewer got no copy"
read_done=$(date +%s%N)
case $case in
held-*)
  cmp -s "$work/held" "$work/copy" || fail "what the viewer held open differs from the file"
  echo "ok   the file held open past the quiet period was still there by name"
  ;;
*) [ "$(od -An -tx1 "$work/peek" | tr -d ' \n')" = "fffe" ] || fail "the peek did not see the byte-order mark" ;;
esac
# UTF-16LE code units, one a line: the byte-order mark first, a line feed
# ending each row that the empty criteria find (an entry with a NULL field
# matches no LIKE).
rows=$(sqlite3 "$work/fone.db3" \
  "select count(*) from fone where numb like '%' and nam like '%' and adr like '%'")
units=$(od -An -v -tx2 --endian=little "$work/copy" | tr -s ' \n' '\n' | sed '/^$/d')
[ "$(head -n 1 <<<"$units")" = "feff" ] || fail "the copy does not start with the byte-order mark"
lines=$(grep -c '^000a$' <<<"$units")
[ "$lines" -eq "$rows" ] || fail "the copy holds $lines lines, not $rows"
echo "ok   the viewer read the whole file: $lines lines"

# Gone a quiet period after the viewer's last close (with room for a slow
# machine), not before.
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
within 5 gone "$watcher" || fail "the helper is still there"
removed=$(date +%s%N)
watcher=""
[ "$(exports)" -eq 0 ] || fail "the export's directory is left"
waited=$(((removed - read_done) / 1000000))
[ "$waited" -ge $((quiet_ms - 100)) ] || fail "removed $waited ms after the read, before the quiet period"
echo "ok   the export's directory and the helper went $waited ms after the viewer's read"
