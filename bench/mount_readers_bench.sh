#!/usr/bin/env bash
# Readers of one file through qel mount at once: four readers, each reading
# a quarter of a SIZE_MIB file (1 GiB by default) from its own offset,
# against one reader reading one quarter, with the daemon on CORES cores
# (two by default). Each round runs both, in turn, with the caches dropped
# before each; prints each case's median rate with its range and the median
# of the per-round ratios of the rates.
#   bench/mount_readers_bench.sh [FOLDER] [SIZE_MIB] [ROUNDS] [CORES]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/bench"
folder="${1:-${TMPDIR:-/tmp}}"
mib="${2:-1024}"
rounds="${3:-5}"
cores="${4:-2}"
qel="$PWD/build/bin/qel"
[ -x "$qel" ] || { echo "build first: cmake --build build --target qel zrcryptosource" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: each timed run drops the page cache" >&2; exit 1; }

source "$bench/work_folder.sh"
fresh_work_folder "$folder/qel-mount-readers-bench" source view
printf 'readers bench key\n' >"$work/key"
head -c "$((mib << 20))" /dev/urandom >"$work/source/big.bin"
(cd "$work/source" && "$qel" encrypt --key-file ../key big.bin >/dev/null && rm big.bin)
taskset -c "0-$((cores - 1))" "$qel" mount -f --key-file "$work/key" "$work/source" "$work/view" 2>/dev/null &
for _ in $(seq 1 500); do mountpoint -q "$work/view" && break; sleep 0.01; done
quarter_mib=$((mib / 4))

settle() { sync; echo 3 >/proc/sys/vm/drop_caches; sleep 0.5; }
read_quarter() {  # read_quarter INDEX
  dd if="$work/view/big.bin" of=/dev/null bs=1M skip=$(($1 * quarter_mib)) count="$quarter_mib" status=none
}
# Prints MiB/s for the readers of quarters $@, all at once.
rate() {
  local start end
  start=$(date +%s.%N)
  for quarter in "$@"; do read_quarter "$quarter" & done
  wait
  end=$(date +%s.%N)
  echo "$(($# * quarter_mib)) / ($end - $start)" | bc -l
}

cd "$work"
: >times.txt
for round in $(seq 1 "$rounds"); do
  settle; echo "$round one $(rate 0)" >>times.txt
  settle; echo "$round four $(rate 0 1 2 3)" >>times.txt
done
echo "file: $mib MiB in $folder; daemon on $cores cores; $rounds rounds"
awk "$(cat "$bench/stats.awk")"'
  { v[$2] = v[$2] " " $3; at[$1, $2] = $3; if ($1 > rounds) rounds = $1 }
  END {
    printf "  %-28s %8.2f  (%s)\n", "one reader, MiB/s", median(v["one"]), range(v["one"])
    printf "  %-28s %8.2f  (%s)\n", "four readers, MiB/s", median(v["four"]), range(v["four"])
    for (r = 1; r <= rounds; r++) ratios = ratios " " at[r, "four"] / at[r, "one"]
    printf "  %-28s %8.2f  (%s)\n", "four / one (goal >= 1.6)", median(ratios), range(ratios)
  }' times.txt
