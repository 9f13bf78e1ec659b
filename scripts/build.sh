#!/usr/bin/env bash
# Configures and builds into the given directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
echo "build: configuring $dir"
cmake -S . -B "$dir" -G Ninja -DKALIVOR_WERROR=ON "$@" >/dev/null
echo "build: compiling in $dir"
# KALIVOR_JOBS limits the compile jobs (several builds on one machine).
cmake --build "$dir" --parallel "${KALIVOR_JOBS:-$(nproc)}"
