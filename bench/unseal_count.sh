#!/usr/bin/env bash
# How many times playback unseals a chunk, counted by gdb at the reader's
# one unseal function, for gst-launch-1.0 playbin of a 2-chunk and a
# 115-chunk AVI played through to their end: in-order playback unseals
# each chunk once.
#   bench/unseal_count.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-${TMPDIR:-/tmp}}"
plugins="$PWD/build/lib/gstreamer-1.0"
[ -f "$plugins/libgstqel.so" ] && [ -x build/bin/qel ] || { echo "build first: cmake --build build" >&2; exit 1; }
command -v gdb >/dev/null || { echo "installing gdb" >&2; apt-get install -y -q --no-install-recommends gdb >/dev/null; }

work="$folder/qel-unseal-count"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp build/media/clip.avi build/media/long-mjpeg.avi "$work"
printf 'unseal count key\n' >"$work/key"
(cd "$work" && "$OLDPWD/build/bin/qel" encrypt --key-file key clip.avi long-mjpeg.avi >/dev/null)
cat >"$work/gdb" <<'GDB'
set pagination off
set breakpoint pending on
break qel::UnsealedChunks::Unseal
commands 1
silent
continue
end
run
info breakpoints
GDB
for media in clip.avi long-mjpeg.avi; do
  chunks=$(( ($(stat -c %s "$work/$media") + 65535) / 65536 ))
  out=$(QEL_KEY_FILE="$work/key" GST_PLUGIN_PATH="$plugins" gdb -q -batch -x "$work/gdb" --args \
    gst-launch-1.0 playbin "uri=file://$work/$media.qel" video-sink=fakesink audio-sink=fakesink 2>&1)
  grep -q "Got EOS" <<<"$out" || { echo "$media did not play to its end" >&2; exit 1; }
  unseals=$(grep -oP 'already hit \K[0-9]+' <<<"$out" || echo 0)
  echo "$media: $chunks chunks, $unseals unseals"
done
