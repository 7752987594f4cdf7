#!/usr/bin/env bash
# A media library, not one file: many small files, as whole processes.
#   bench/library_bench.sh [FOLDER] [FILES] [SIZE_MIB] [ROUNDS]
# `qel encrypt` of all the files in one run against `cp` then `sync` of each
# copy, and `qel verify` of all against `cat` of all the .qel files. Each
# round runs every case once, in turn, with `sync` before each timed run.
# With QEL_BENCH_COLD=1 (as root) the page cache is dropped before each run
# too, so that reads come from the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/bench"
source "$bench/rounds.sh"
folder="${1:-$PWD/build}"
files="${2:-200}"
mib="${3:-2}"
rounds="${4:-5}"
qel="$PWD/build/bin/qel"
[ -x "$qel" ] || { echo "build qel first: cmake --build build --target qel zrcryptosource" >&2; exit 1; }
[ -x /usr/bin/time ] || {
  echo "installing time" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends time >/dev/null
}

work="$folder/qel-library-bench"
rm -rf "$work"
mkdir -p "$work/lib" "$work/copies"
cd "$work"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < files; i++)); do head -c "$((mib << 20))" /dev/urandom >"lib/track$i.mp3"; done
printf 'bench key\n' >key.txt
"$qel" encrypt --key-file key.txt lib/*.mp3

# name | made ready before each run (not timed) | the timed command
cases=(
  "cp+sync-each|rm -f copies/*|for f in lib/*.mp3; do cp \"\$f\" copies/ && sync \"copies/\${f#lib/}\"; done"
  "qel-encrypt-all|rm -f lib/*.qel|$qel encrypt --key-file key.txt lib/*.mp3"
  "cat-all-qel|true|cat lib/*.qel >/dev/null"
  "qel-verify-all|true|$qel verify --key-file key.txt lib/*.qel >/dev/null"
)

settle() {
  if [ "${QEL_BENCH_COLD:-0}" = 1 ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}
run_rounds "$rounds"

disk=$(df --output=source,fstype "$folder" | tail -1)
cache=$([ "${QEL_BENCH_COLD:-0}" = 1 ] && echo "page cache dropped before each run" || echo "page cache kept")
echo "library: $files files of $mib MiB in $folder ($disk); $rounds rounds; $cache"
awk "$(cat "$bench/stats.awk")"'
  function ratio(a, b,    r, list) {
    for (r = 1; r <= rounds; r++) list = list " " at[r, a] / at[r, b]
    return sprintf("%.2f  (range %s)", median(list), range(list))
  }
  { wall[$2] = wall[$2] " " $3; at[$1, $2] = $3; if ($1 > rounds) rounds = $1
    if (!($2 in seen)) { seen[$2] = 1; order[++names] = $2 } }
  END {
    printf "%-16s %8s %11s\n", "case", "wall s", "range"
    for (i = 1; i <= names; i++) printf "%-16s %8.2f %11s\n", order[i], median(wall[order[i]]), range(wall[order[i]])
    print ""
    print "ratios of wall time, median of the rounds (goal: at most 2):"
    print "  qel encrypt of all / cp then sync of each  " ratio("qel-encrypt-all", "cp+sync-each")
    print "  qel verify of all  / cat of all the .qel   " ratio("qel-verify-all", "cat-all-qel")
  }' times.txt
