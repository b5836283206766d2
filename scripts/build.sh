#!/usr/bin/env bash
# Configures and builds Quillmoor into ./build (or $QUILLMOOR_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUILLMOOR_BUILD_DIR:-build}
bash scripts/install-deps.sh
# Let ccache share results between clones of the project in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
# The larger test files take up to 2 GiB of memory per compiler: as many compilers as the memory
# allows, at most one per core.
CORES=$(nproc)
MEMORY_JOBS=$(awk '/MemTotal/ { print int($2 / (2 * 1024 * 1024)) }' /proc/meminfo)
BUILD_JOBS=${QUILLMOOR_JOBS:-$(( MEMORY_JOBS < 1 ? 1 : (MEMORY_JOBS < CORES ? MEMORY_JOBS : CORES) ))}
cmake --build "$BUILD_DIR" -j"$BUILD_JOBS" "$@"
