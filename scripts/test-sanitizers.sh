#!/usr/bin/env bash
# Builds everything a second time with AddressSanitizer and UndefinedBehaviorSanitizer (Debug, its
# own build folder) and runs every test suite under them. Any sanitizer report stops the process
# with an error, so it fails the test and the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUILLMOOR_ASAN_BUILD_DIR:-build-asan}
# Sanitizer builds of the larger test files take up to 2.5 GiB of memory per compiler: the build
# runs as many compilers as the memory allows (at most one per core); the tests use every core.
CORES=$(nproc)
MEMORY_JOBS=$(awk '/MemTotal/ { print int($2 / (2.5 * 1024 * 1024)) }' /proc/meminfo)
BUILD_JOBS=${QUILLMOOR_JOBS:-$(( MEMORY_JOBS < 1 ? 1 : (MEMORY_JOBS < CORES ? MEMORY_JOBS : CORES) ))}
JOBS=${QUILLMOOR_JOBS:-$CORES}
bash scripts/install-deps.sh
# Let ccache share results between clones of the project in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLMOOR_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_DIR" -j"$BUILD_JOBS" "$@"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" --timeout 900
