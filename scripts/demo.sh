#!/usr/bin/env bash
# Sets up everything, writes a demo directory with a generated fone.db3 and
# starts the program there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
scripts/build.sh build
mkdir -p demo
if [ ! -f demo/fone.db3 ]; then
  echo "demo: writing demo/fone.db3"
  build/tools/kalivor-demo-db demo/fone.db3
fi
echo "demo: starting kalivor in $root/demo"
cd demo && exec "$root/build/src/app/kalivor"
