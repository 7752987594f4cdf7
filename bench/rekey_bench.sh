#!/usr/bin/env bash
# qel rekey against decrypting and encrypting again, as whole processes:
#   bench/rekey_bench.sh [FOLDER] [SIZE_MIB] [ROUNDS]
# encrypt reads a regular file only, so the nearest pipeline writes the
# plain media to a file in between. Each round runs every case once, in
# turn; the file is copied back (not timed) and the disk synced before each
# timed run. "fixed cost" is the same rekey of an empty file: process start
# and the two key derivations.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/bench"
source "$bench/rounds.sh"
folder="${1:-/tmp/qel-bench}"
mib="${2:-1024}"
rounds="${3:-5}"
qel="$PWD/build/bin/qel"
[ -x "$qel" ] || { echo "build qel first: cmake --build build --target qel zrcryptosource" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "install time: apt-get install time" >&2; exit 1; }

work="$folder/qel-rekey-bench"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work"' EXIT
# A store of the benchmark's own for the recipient, never the user's.
export XDG_CONFIG_HOME="$work/config" DBUS_SESSION_BUS_ADDRESS=
head -c "$((mib << 20))" /dev/urandom >src.bin
: >empty.bin
printf 'old key\n' >old.txt
printf 'new key\n' >new.txt
recipient=$("$qel" keygen bench 2>/dev/null | head -1)
"$qel" encrypt --key-file old.txt src.bin empty.bin

# name | made ready before each run (not timed) | the timed command
cases=(
  "rekey|cp -f src.bin.qel work.qel|$qel rekey -k old.txt --new-key-file new.txt work.qel"
  "rekey-empty|cp -f empty.bin.qel work-empty.qel|$qel rekey -k old.txt --new-key-file new.txt work-empty.qel"
  "rekey-recipient|cp -f src.bin.qel work.qel|$qel rekey -k old.txt -r $recipient work.qel"
  "decrypt+encrypt|rm -f plain.bin re.qel|$qel decrypt -k old.txt -o plain.bin src.bin.qel && $qel encrypt -k new.txt -o re.qel plain.bin && rm plain.bin"
)

settle() { touch_memory $((2 * mib)); }
run_rounds "$rounds"

disk=$(df --output=source,fstype "$folder" | tail -1)
echo "file: $mib MiB of random bytes in $folder ($disk); $rounds rounds"
awk "$(cat "$bench/stats.awk")"'
  { wall[$2] = wall[$2] " " $3; at[$1, $2] = $3; if ($1 > rounds) rounds = $1
    if (!($2 in seen)) { seen[$2] = 1; order[++names] = $2 } }
  END {
    printf "%-16s %8s %11s\n", "case", "wall s", "range"
    for (i = 1; i <= names; i++) printf "%-16s %8.3f %11s\n", order[i], median(wall[order[i]]), range(wall[order[i]])
    for (r = 1; r <= rounds; r++) {
      extra = extra " " (at[r, "rekey"] - at[r, "rekey-empty"])
      speedup = speedup " " (at[r, "decrypt+encrypt"] / at[r, "rekey"])
    }
    printf "rekey beyond its fixed cost, median of the rounds: %.3f s (range %s)\n", median(extra), range(extra)
    printf "decrypt+encrypt / rekey, median of the rounds: %.1f (range %s)\n", median(speedup), range(speedup)
  }' times.txt
