#!/usr/bin/env bash
# qel mount over a folder as a user's library holds it: FILES small .qel
# files (10,000 by default) from one `qel encrypt` run, served by a mount
# whose descriptors are limited as a desktop session's are (ulimit -n 1024):
#   bench/mount_library_bench.sh [FOLDER] [FILES]
# (FOLDER not under /dev, where qel writes nothing; QEL=path times another
# build's qel against the same library, for before and after)
# Prints how many files the first and the second `ls -l` of the mount list,
# each listing's time against `ls -l` of the source folder, and the
# daemon's peak RSS (VmHWM) after them.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-${TMPDIR:-/tmp}}"
files="${2:-10000}"
qel="$PWD/build/bin/qel"
mount_qel="${QEL:-$qel}"
media="$PWD/build/media/clip.mp3"
[ -x "$qel" ] && [ -f "$media" ] || { echo "build first: cmake --build build --target qel zrcryptosource qel_test_media" >&2; exit 1; }

source "$PWD/bench/work_folder.sh"
fresh_work_folder "$folder/qel-mount-library-bench" source view
cd "$work"
printf 'bench key\n' >key.txt
for i in $(seq 1 "$files"); do cp "$media" "source/track$i.mp3"; done
(cd source && "$qel" encrypt --key-file ../key.txt track*.mp3 >/dev/null)  # one run, one salt
find source -name '*.mp3' -delete

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }

(ulimit -n 1024 && exec "$mount_qel" mount -f --key-file key.txt source view 2>mount.log) &
daemon=$!
for _ in $(seq 1 500); do mountpoint -q view && break; sleep 0.01; done
source_time=$(seconds ls -l source)
for listing in first second; do
  start=$(date +%s.%N)
  listed=$(ls -l view | grep -c '^-')
  end=$(date +%s.%N)
  echo "$listing listing: $listed of $files files in $(echo "$end - $start" | bc) s; ls -l of the source: $source_time s"
done
echo "daemon peak RSS: $(grep VmHWM /proc/$daemon/status | awk '{print $2, $3}')"
fusermount3 -u view
wait "$daemon"
