#!/usr/bin/env bash
# Builds and runs every benchmark: ./bench/run_benchmarks.sh [FOLDER] [SIZE_MIB]
# FOLDER holds the large files (default: a folder under /tmp); the file path
# is measured there and in /dev/shm; the window benchmark works in /dev/shm.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-/tmp/qel-bench}"
mib="${2:-1024}"
bash tools/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target component_bench decode_bench crypter_window_bench preroll_bench http_seek_bench qel zrcryptosource gstqel
mkdir -p "$folder"
bash bench/file_path_bench.sh "$folder" "$mib"
bash bench/file_path_bench.sh /dev/shm "$mib"
bash bench/rekey_bench.sh "$folder" "$mib"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=640x360:rate=25:duration=30" \
  -f lavfi -i "sine=frequency=440:duration=30" -c:v mpeg4 -b:v 1500k -c:a libmp3lame "$folder/long.avi"
build/bin/component_bench "$folder" "$mib"
xvfb-run -a build/bin/decode_bench "$folder/long.avi"
GST_PLUGIN_PATH="$PWD/build/lib/gstreamer-1.0" build/bin/preroll_bench "$folder/long.avi" 15
printf 'bench key\n' >"$folder/http-key"
build/bin/qel encrypt -f -k "$folder/http-key" "$folder/long.avi" >/dev/null
QEL_KEY_FILE="$folder/http-key" GST_PLUGIN_PATH="$PWD/build/lib/gstreamer-1.0" build/bin/http_seek_bench "$folder/long.avi" 11
rm -f "$folder/http-key" "$folder/long.avi.qel"
build/bin/crypter_window_bench /dev/shm/qel-bench "$mib"
rm -rf /dev/shm/qel-bench
rm -f "$folder/long.avi"
