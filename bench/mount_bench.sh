#!/usr/bin/env bash
# qel mount against what a user would use instead, on one file of SIZE_MIB
# (1 GiB by default) in FOLDER ($TMPDIR or /tmp by default; a tmpfs keeps
# the disk out of it, so that dropping the caches empties only the mounts'
# page caches, but not /dev/shm, under which qel writes nothing):
#   bench/mount_bench.sh [FOLDER] [SIZE_MIB] [ROUNDS]
# Whole file: read through the mount, through gocryptfs (installed here from
# Debian) and by qel verify. Random reads: 64 KiB at random offsets through
# the mount against the component's reader itself, the same offsets for
# both. Each round runs every case once, in turn; before each timed run the
# caches are synced and dropped and the machine settles. Prints each case's
# median with its range, and the medians of the per-round ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/bench"
folder="${1:-${TMPDIR:-/tmp}}"
mib="${2:-1024}"
rounds="${3:-5}"
reads=2000
qel="$PWD/build/bin/qel"
random_read="$PWD/build/bin/random_read_bench"
[ -x "$qel" ] && [ -x "$random_read" ] ||
  { echo "build first: cmake --build build --target qel zrcryptosource random_read_bench" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: each timed run drops the page cache" >&2; exit 1; }
command -v gocryptfs >/dev/null && command -v fusermount3 >/dev/null && [ -x /usr/bin/time ] || {
  echo "installing gocryptfs, fuse3 and time" >&2
  apt-get install -y -q --no-install-recommends gocryptfs fuse3 time >/dev/null
}

source "$bench/work_folder.sh"
fresh_work_folder "$folder/qel-mount-bench" source qel-view gocryptfs-cipher gocryptfs-view
cd "$work"
printf 'bench key\n' >key.txt
head -c "$((mib << 20))" /dev/urandom >src.bin
"$qel" encrypt --key-file key.txt -o source/src.bin.qel src.bin
gocryptfs -q -init -passfile key.txt gocryptfs-cipher
gocryptfs -q -passfile key.txt gocryptfs-cipher gocryptfs-view
cp src.bin gocryptfs-view/src.bin
rm src.bin
"$qel" mount --key-file key.txt source qel-view

settle() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  sleep 1
}

# name | the timed command
whole=(
  "mount-read|dd if=qel-view/src.bin of=/dev/null bs=1M status=none"
  "gocryptfs-read|dd if=gocryptfs-view/src.bin of=/dev/null bs=1M status=none"
  "qel-verify|$qel verify --key-file key.txt source/src.bin.qel >/dev/null"
)
random=(
  "mount-random-64k|$random_read file qel-view/src.bin $reads"
  "component-random-64k|$random_read component source/src.bin.qel key.txt $reads"
)

: >times.txt
for ((round = 1; round <= rounds; round++)); do
  for entry in "${whole[@]}"; do
    IFS='|' read -r name command <<<"$entry"
    settle
    /usr/bin/time -o one.txt -f "%e" sh -c "$command"
    echo "$round $name $(cat one.txt)" >>times.txt
  done
  for entry in "${random[@]}"; do
    IFS='|' read -r name command <<<"$entry"
    settle
    echo "$round $name $($command "$round")" >>times.txt
  done
done

echo "file: $mib MiB of random bytes in $folder; $rounds rounds; random reads: $reads per run, median of each run"
awk "$(cat "$bench/stats.awk")"'
  {
    v[$2] = v[$2] " " $3; at[$1, $2] = $3
    if (!($2 in low) || $3 < low[$2]) low[$2] = $3
    if (!($2 in high) || $3 > high[$2]) high[$2] = $3
    if ($1 > rounds) rounds = $1
  }
  function ratio(a, b, goal,    r, list) {
    list = ""
    for (r = 1; r <= rounds; r++) list = list " " at[r, a] / at[r, b]
    printf "  %-22s / %-22s %6.2f   (goal %s)\n", a, b, median(list), goal
  }
  END {
    split("mount-read gocryptfs-read qel-verify", w, " ")
    for (i = 1; i <= 3; i++) printf "  %-22s %8.3f s   (%.3f to %.3f)\n", w[i], median(v[w[i]]), low[w[i]], high[w[i]]
    split("mount-random-64k component-random-64k", q, " ")
    for (i = 1; i <= 2; i++) printf "  %-22s %8.1f us  (%.1f to %.1f)\n", q[i], median(v[q[i]]), low[q[i]], high[q[i]]
    print "median of the per-round ratios:"
    ratio("gocryptfs-read", "mount-read", ">= 1.3")
    ratio("mount-read", "qel-verify", "<= 1.2")
    ratio("mount-random-64k", "component-random-64k", "<= 2")
  }' times.txt
