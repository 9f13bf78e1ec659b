#!/usr/bin/env bash
# Sets up everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
echo "test: running the tests"
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
