#!/usr/bin/env bash
# cvlc itself, as a user runs it: with dummy outputs it plays a protected
# MP3, MPEG and AVI to the end and decodes the plain file's audio, and with
# a wrong key it says so. VLC refuses to run as root: as root, it runs as
# nobody, in a folder of the test's own that nobody can read.
# cvlc cannot load a sanitized module: a sanitized build leaves it out.
#   cvlc_test.sh QEL VLC_PLUGIN_DIR MEDIA_DIR plain|sanitized
set -euo pipefail
qel="$1" plugin_dir="$2" media="$3" kind="$4"
command -v cvlc >/dev/null || { echo "SKIP: cvlc is not installed"; exit 77; }
[ "$kind" = plain ] || { echo "SKIP: cvlc cannot load a sanitized module"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(runuser -u nobody --)
  chmod 755 "$work"
  # A build tree in a folder only root can enter is no fault of the module.
  "${as_user[@]}" test -x "$plugin_dir" || { echo "SKIP: nobody cannot enter $plugin_dir"; exit 77; }
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

# play FILE AUDIO [KEY_FILE]: cvlc's log; its decoded audio in AUDIO.
play() {
  "${as_user[@]}" env -i HOME="$work" PATH="$PATH" VLC_PLUGIN_PATH="$plugin_dir" QEL_KEY_FILE="${3:-}" \
    timeout 60 cvlc -I dummy --play-and-exit --no-video --aout=afile --audiofile-file="$2" "$1" 2>&1
}

printf 'the right key\n' >"$work/right"
printf 'another key\n' >"$work/wrong"
for name in clip.mp3 clip.mpg clip.avi; do
  cp "$media/$name" "$work/$name"
  "$qel" encrypt -k "$work/right" "$work/$name" >/dev/null
done
chmod -R a+rX "$work"
chmod a+w "$work"

for name in clip.mp3 clip.mpg clip.avi; do
  play "$work/$name" "$work/$name.plain.wav" >/dev/null || fail "cvlc $name"
  play "$work/$name.qel" "$work/$name.qel.wav" "$work/right" >/dev/null || fail "cvlc $name.qel"
  [ -s "$work/$name.plain.wav" ] || fail "no audio from $name"
  cmp -s "$work/$name.plain.wav" "$work/$name.qel.wav" || fail "$name.qel does not decode as $name"
done

log=$(play "$work/clip.avi.qel" "$work/wrong.wav" "$work/wrong" || true)
grep -q "The key does not open this protected media file" <<<"$log" || fail "a wrong key is not told: $log"
echo "cvlc: played clip.mp3, clip.mpg, clip.avi protected as plain; a wrong key told"
