#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for a while,
# keeping each one's corpus in build-fuzz/corpus/TARGET between runs:
#   tools/run_fuzz.sh [SECONDS]
# Prints, per target, the inputs run, the edges covered and the crashes; exits
# non-zero when any target crashed or a sanitizer reported anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
targets=(header_fuzz reader_fuzz random_access_fuzz cli_fuzz)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_FUZZERS=ON -DQEL_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

seed() {  # seed TARGET NAME BYTES (printf format) [SIZE, padded with zeros]
  mkdir -p "build-fuzz/corpus/$1"
  printf "$3" >"build-fuzz/corpus/$1/seed-$2"
  [ -z "${4:-}" ] || truncate -s "$4" "build-fuzz/corpus/$1/seed-$2"
}
# A header and its one empty chunk, of each version (96 and 124 bytes), so
# the header target starts past the magic.
seed header_fuzz empty '\x89QEL\r\n\x1a\n\x01\x01\x10\x0f\x08\x01' 96
seed header_fuzz empty_v2 '\x89QEL\r\n\x1a\n\x02\x01\x10\x0f\x08\x01' 124
# Version 3 with one X25519 stanza (32 + 113 + 32 bytes, then the empty chunk).
seed header_fuzz empty_v3 '\x89QEL\r\n\x1a\n\x03\x01\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02' 193
# Work factors in range one by one that ask 128 MiB together, past the bound:
# in hundreds of millions of inputs the fuzzer found none by itself.
seed header_fuzz too_much_memory '\x89QEL\r\n\x1a\n\x01\x01\x10\x11\x08\x01' 96
seed reader_fuzz small '\x0a\x01\x01\x00\x10some plain bytes\x00'
seed reader_fuzz edited '\x0a\x01\x01\x00\x00\x02\x30\x02\x00\x10\x01\x05\x00\x30'
# An empty stream read past its end, where a harness once compared nothing
# at a null pointer's offset.
seed reader_fuzz empty_read_past_end '\x7f\x82\x0d\x00\x00\x00\x00\x00\x00\x00\xab\x2b\x2b'
seed random_access_fuzz reads '\x01\x00\x10\x00\x00\x00\x01\x00\x00\x10\x00'
seed cli_fuzz encrypt 'encrypt\0-k\0key\0-o\0out.qel\0a.mp3\0'
seed cli_fuzz decrypt 'decrypt\0--key-file=key\0-o\0-\0--\0-x.qel\0secret\r\n'
seed cli_fuzz help 'help\0verify\0'

failed=0
printf '%-20s %12s %8s %8s\n' target executions edges crashes
for target in "${targets[@]}"; do
  log="build-fuzz/$target.log"
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes/$target"
  status=0
  "build-fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$target/" "build-fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
  crashes=$(find "build-fuzz/crashes/$target" -type f | wc -l)
  printf '%-20s %12s %8s %8s\n' "$target" "$runs" "$edges" "$crashes"
  reports=$(grep -c -E 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$log" || true)
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "$reports" -ne 0 ]; then
    failed=1
    tail -n 30 "$log"
  fi
done
exit "$failed"
