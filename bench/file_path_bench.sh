#!/usr/bin/env bash
# The file path against what a user would use instead, as whole processes:
#   bench/file_path_bench.sh [FOLDER] [SIZE_MIB] [ROUNDS]
# Each round runs every case once, in turn, so that all meet the same moods
# of the disk; a target is removed and the disk settled before each timed
# run. Prints each case's median wall time with its range, and the median of
# the per-round ratios. "fixed cost out" subtracts the median time of the
# same qel command on an empty file: process start and the key derivation.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/bench"
source "$bench/rounds.sh"
folder="${1:-/tmp/qel-bench}"
mib="${2:-1024}"
rounds="${3:-5}"
qel="$PWD/build/bin/qel"
[ -x "$qel" ] || { echo "build qel first: cmake --build build --target qel zrcryptosource" >&2; exit 1; }
command -v age >/dev/null && [ -x /usr/bin/time ] || {
  echo "installing age and time" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends age time >/dev/null
}

work="$folder/qel-file-path-bench"
rm -rf "$work"
mkdir -p "$work/dec"
cd "$work"
trap 'rm -rf "$work"' EXIT
head -c "$((mib << 20))" /dev/urandom >src.bin
: >empty.bin
printf 'bench key\n' >key.txt
age-keygen -o age.key 2>/dev/null
recipient=$(grep -o 'age1[0-9a-z]*' age.key)
"$qel" encrypt --key-file key.txt src.bin empty.bin
age -r "$recipient" -o src.age src.bin
cp src.bin.qel dec/src.bin.qel
cp empty.bin.qel dec/empty.bin.qel

# name | made ready before each run (not timed) | the timed command
cases=(
  "cp|rm -f out.bin|cp src.bin out.bin"
  "cp+sync|rm -f out.bin|cp src.bin out.bin && sync out.bin"
  "cp+sync-over|cp -f src.age out.bin|cp src.bin out.bin && sync out.bin"
  "age-encrypt|rm -f out.age|age -r $recipient -o out.age src.bin"
  "qel-encrypt-new|rm -f src.bin.qel|$qel encrypt --key-file key.txt src.bin"
  "qel-encrypt-over|cp -f src.age src.bin.qel|$qel encrypt --force --key-file key.txt src.bin"
  "qel-encrypt-empty|rm -f empty.bin.qel|$qel encrypt --key-file key.txt empty.bin"
  "age-decrypt|rm -f out.bin|age -d -i age.key -o out.bin src.age"
  "qel-decrypt-new|rm -f dec/src.bin|$qel decrypt --key-file key.txt dec/src.bin.qel"
  "qel-decrypt-over|cp -f src.age dec/src.bin|$qel decrypt --force --key-file key.txt dec/src.bin.qel"
  "qel-decrypt-empty|rm -f dec/empty.bin|$qel decrypt --key-file key.txt dec/empty.bin.qel"
  "age-verify|true|age -d -i age.key -o /dev/null src.age"
  "qel-verify|true|$qel verify --key-file key.txt src.bin.qel >/dev/null"
  "qel-verify-empty|true|$qel verify --key-file key.txt empty.bin.qel >/dev/null"
)

settle() { touch_memory $((2 * mib)); }
run_rounds "$rounds"

disk=$(df --output=source,fstype "$folder" | tail -1)
echo "file: $mib MiB of random bytes in $folder ($disk); $rounds rounds"
awk -v mib="$mib" "$(cat "$bench/stats.awk")"'
  { wall[$2] = wall[$2] " " $3; cpu[$2] = cpu[$2] " " $4; peak[$2] = ($5 > peak[$2] ? $5 : peak[$2])
    at[$1, $2] = $3; if ($1 > rounds) rounds = $1; if (!($2 in seen)) { seen[$2] = 1; order[++names] = $2 } }
  # Median over rounds of a / b, with each one'"'"'s fixed cost taken out.
  function ratio(a, a_fixed, b, b_fixed,    r, list, fa, fb) {
    fa = a_fixed == "" ? 0 : median(wall[a_fixed]); fb = b_fixed == "" ? 0 : median(wall[b_fixed])
    for (r = 1; r <= rounds; r++) list = list " " (at[r, a] - fa) / (at[r, b] - fb)
    return sprintf("%.2f  (range %s)", median(list), range(list))
  }
  END {
    printf "%-18s %8s %11s %8s %9s\n", "case", "wall s", "range", "cpu s", "peak MiB"
    for (i = 1; i <= names; i++) {
      n = order[i]
      printf "%-18s %8.2f %11s %8.2f %9.1f\n", n, median(wall[n]), range(wall[n]), median(cpu[n]), peak[n] / 1024
    }
    print ""
    print "ratios of wall time, median of the rounds (fixed cost out for qel):"
    print "  encrypt, new target      / cp + sync   " ratio("qel-encrypt-new", "qel-encrypt-empty", "cp+sync")
    print "  encrypt, over a file     / cp + sync   " ratio("qel-encrypt-over", "qel-encrypt-empty", "cp+sync")
    print "  encrypt, over a file     / cp + sync over a file " ratio("qel-encrypt-over", "qel-encrypt-empty", "cp+sync-over")
    print "  encrypt, new target      / age encrypt " ratio("qel-encrypt-new", "qel-encrypt-empty", "age-encrypt")
    print "  decrypt, new target      / age decrypt " ratio("qel-decrypt-new", "qel-decrypt-empty", "age-decrypt")
    print "  decrypt, new target      / cp          " ratio("qel-decrypt-new", "qel-decrypt-empty", "cp")
    print "  decrypt, over a file     / cp + sync over a file " ratio("qel-decrypt-over", "qel-decrypt-empty", "cp+sync-over")
    print "  verify                   / age -d -o /dev/null " ratio("qel-verify", "qel-verify-empty", "age-verify")
    v = median(wall["qel-verify"]) - median(wall["qel-verify-empty"])
    printf "verify: %.2f GB/s of plain media, fixed cost out\n", mib * 1048576 / v / 1e9
  }' rounds="$rounds" times.txt
