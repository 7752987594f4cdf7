#!/usr/bin/env bash
# What the fuzz targets' corpora (grown by tools/run_fuzz.sh) reach in
# component/: a report per file, then every line no input ran.
#   tools/fuzz_coverage.sh [TARGET...]     (default: the three format targets)
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then targets=("$@"); else targets=(header_fuzz reader_fuzz random_access_fuzz); fi
out=build-fuzz-cov
CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_FUZZERS=ON -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build "$out" -j"$(nproc)" --target "${targets[@]}" >/dev/null
rm -f "$out"/*.profraw
objects=()
for target in "${targets[@]}"; do
  [ -d "build-fuzz/corpus/$target" ] || { echo "no corpus for $target: run tools/run_fuzz.sh first" >&2; exit 1; }
  # -runs=0 runs every input of the corpus once and stops.
  LLVM_PROFILE_FILE="$out/$target.profraw" "$out/bin/$target" -runs=0 "build-fuzz/corpus/$target" >/dev/null 2>&1
  if ((${#objects[@]})); then objects+=(-object "$out/bin/$target"); else objects=("$out/bin/$target"); fi
done
llvm-profdata merge -o "$out/fuzz.profdata" "$out"/*.profraw
sources=(component/*.cpp)
llvm-cov report -instr-profile "$out/fuzz.profdata" "${objects[@]}" "${sources[@]}"
echo
echo "Lines no input reached:"
llvm-cov show -instr-profile "$out/fuzz.profdata" "${objects[@]}" -show-line-counts "${sources[@]}" |
  awk '/^\/.*:$/ { file = $0; sub(/:$/, "", file); sub(/.*\/component\//, "component/", file) }
       /^ *[0-9]+\| *0\|/ { split($0, f, "|"); gsub(/ /, "", f[1]); print file ":" f[1] ":" f[3] }'
