#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for a while:
#   tools/run_fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_FUZZERS=ON -DQEL_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target qel_fuzz
corpus=build-fuzz/corpus
mkdir -p "$corpus"
# A seed shaped like a file of one empty chunk, so the fuzzer starts past
# the magic and the length check.
printf '\x89QEL\r\n\x1a\n\x01\x01\x10\x0f\x08\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$corpus/seed-header"
head -c 74 /dev/zero >> "$corpus/seed-header"  # the rest of the header and an empty chunk
build-fuzz/bin/qel_fuzz -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
