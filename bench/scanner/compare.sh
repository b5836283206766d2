#!/usr/bin/env bash
# Scan throughput of the library scanner beside find plus gst-discoverer-1.0 over the same tree
# of small media files (warm page cache, no metadata providers).
# Usage: bench/scanner/compare.sh <build folder> [file count, default 20000] [benchmark filter]
# The filter picks BM_FirstScan (a new library: every file probed) or BM_Rescan (an indexed,
# unchanged library); both by default.
set -euo pipefail
build=${1:?build folder}
count=${2:-20000}
filter=${3:-.}
work=$(mktemp -d /tmp/quillmoor-scan-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=64,height=36,framerate=10/1 ! \
  x264enc speed-preset=ultrafast ! h264parse ! matroskamux ! filesink location="$work/sample.mkv"
python3 - "$work" "$count" <<'PY'
import os, shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(work, "Library", "Folder %d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(folder)
    shutil.copyfile(os.path.join(work, "sample.mkv"), os.path.join(folder, "Clip %d.mkv" % i))
PY
find "$work/Library" -type f > /dev/null  # warm the page cache

start=$(date +%s.%N)
find "$work/Library" -type f -name '*.mkv' -print0 | xargs -0 gst-discoverer-1.0 > /dev/null 2>&1
end=$(date +%s.%N)
discoverer=$(python3 -c "print($count / ($end - $start))")
echo "find + gst-discoverer-1.0: $count files in $(python3 -c "print(round($end - $start, 1))") s = $(python3 -c "print(round($discoverer, 1))") files/s"

QUILLMOOR_BENCH_SCAN_TREE="$work/Library" "$build/bench/scanner/bench_scanner" \
  --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$work/scan.json" 2> "$work/scan.log" > /dev/null
python3 - "$work/scan.json" "$discoverer" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
discoverer = float(sys.argv[2])
for run in runs:
    rate = run["files_per_second"]
    print("%s: %.1f files/s (%.2fx find + gst-discoverer-1.0)" % (run["name"], rate, rate / discoverer))
PY
