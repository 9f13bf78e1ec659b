#!/usr/bin/env bash
# Fails when a source file reaches past its layer, and names the file and the
# line: the split (search/directory/) and the side index (search/index/)
# include neither each other nor the fetch above them (search/page/); what
# they share (search/table/) includes none of the three. The engine's C
# interface (sqlite3_*, Database::handle()) is used in src/sqlite/ alone.
set -euo pipefail
cd "$(dirname "$0")/.."
failed=0

# forbid FOLDER PATTERN WHY: no file under FOLDER includes a header whose
# path matches PATTERN.
forbid() {
  local folder=$1 pattern=$2 why=$3 hits
  hits=$(git ls-files -- "$folder" | grep -E '\.(cpp|h)$' |
    xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)" || true)
  if [ -n "$hits" ]; then
    echo "layers: $why:"
    printf '  %s\n' "$hits"
    failed=1
  fi
}

forbid src/search/directory 'search/(index|page)/' "the split includes the side index or the fetch"
forbid src/search/index 'search/(directory|page)/' "the side index includes the split or the fetch"
forbid src/search/table 'search/(directory|index|page|run)/' \
  "what the split and the side index share includes a layer above it"

mapfile -t held < <(git ls-files -- src | grep -E '\.(cpp|h)$' | grep -v '^src/sqlite/')
hits=$(printf '%s\n' "${held[@]}" | xargs -r grep -nE 'sqlite3_|handle\(\)' || true)
if [ -n "$hits" ]; then
  echo "layers: the engine's C interface outside src/sqlite/:"
  printf '  %s\n' "$hits"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "layers: the search's rooms and the engine's wrapper hold"
