#!/usr/bin/env bash
# Configures and builds Quillmoor into ./build (or $QUILLMOOR_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUILLMOOR_BUILD_DIR:-build}
bash scripts/install-deps.sh
# Let ccache share results between clones of the project in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" "$@"
