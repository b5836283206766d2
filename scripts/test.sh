#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite; fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUILLMOOR_BUILD_DIR:-build}
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
