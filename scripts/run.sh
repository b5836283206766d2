#!/usr/bin/env bash
# Builds Quillmoor and runs the server in the foreground (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUILLMOOR_BUILD_DIR:-build}
bash scripts/build.sh quillmoor-server
exec "$BUILD_DIR/app/quillmoor-server" "$@"
