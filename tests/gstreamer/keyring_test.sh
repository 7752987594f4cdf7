#!/usr/bin/env bash
# Keys stored in a real keyring (GNOME Keyring on a session bus of the
# test's own, unlocked with a test password) open a .qel in playbin, named
# by their labels, and are never written to disk in the clear:
#   keyring_test.sh QEL PLUGIN_DIR MEDIA_FILE plain|sanitized
# GStreamer's own programs cannot load a sanitized plugin: a sanitized build
# checks the keyring through qel alone.
set -euo pipefail
qel="$1" plugin_dir="$2" media="$3" kind="$4"
for tool in dbus-run-session gnome-keyring-daemon gst-launch-1.0; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ "${IN_SESSION:-}" != yes ]; then
  IN_SESSION=yes exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf 'test password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
eval "$(gnome-keyring-daemon --start --components=secrets)"
export GST_PLUGIN_PATH="$plugin_dir" GST_REGISTRY="$home/registry.bin"
unset QEL_KEY_FILE

cp "$media" "$home/clip.avi"
printf 'the right key\n' >"$home/right"
printf 'another key\n' >"$home/other"
"$qel" encrypt -k "$home/right" "$home/clip.avi"

# expect_play WHAT PATTERN: playbin's output for the file matches PATTERN
# (a glob; "" for no error at all).
expect_play() {
  [ "$kind" = plain ] || return 0
  local out
  out=$(timeout 60 gst-launch-1.0 -q playbin "uri=file://$home/clip.avi.qel" video-sink=fakesink \
    audio-sink=fakesink 2>&1 || true)
  if [ -z "$2" ]; then [[ "$out" != *ERROR* ]]; else [[ "$out" == $2 ]]; fi ||
    { echo "FAIL: $1: $out"; exit 1; }
}
expect_play "with no stored key the error says how to add one" '*"qel key add"*'

[ "$("$qel" key add -k "$home/other")" = key-1 ]
[ "$("$qel" key add -k "$home/right" music)" = music ]
keyring="the keyring (Secret Service)" files="$XDG_CONFIG_HOME/qel/keys"
[ "$("$qel" key list)" = "$(printf 'key-1\t%s\nmusic\t%s' "$keyring" "$keyring")" ] ||
  { echo "FAIL: key list: $("$qel" key list)"; exit 1; }
[ ! -e "$XDG_CONFIG_HOME/qel/keys" ] || { echo "FAIL: with a keyring the keys went to files"; exit 1; }
if grep -rqa "the right key" "$home/data" "$home/config" 2>/dev/null; then
  echo "FAIL: a stored key is on disk in the clear"; exit 1
fi
expect_play "a stored key opens the file" ""

"$qel" key remove music
[ "$("$qel" key list)" = "$(printf 'key-1\t%s' "$keyring")" ]
expect_play "a file no stored key opens" '*No stored key opens this file*'

# A key stored without a session bus (over SSH) goes to the files; a
# session with the keyring lists it as theirs and uses it.
[ "$(DBUS_SESSION_BUS_ADDRESS= "$qel" key add -k "$home/right" over-ssh)" = over-ssh ]
[ "$("$qel" key list)" = "$(printf 'key-1\t%s\nover-ssh\t%s' "$keyring" "$files")" ] ||
  { echo "FAIL: key list with both stores: $("$qel" key list)"; exit 1; }
expect_play "a key in the files opens the file in a keyring session" ""
"$qel" key remove over-ssh
[ ! -e "$files/over-ssh" ] || { echo "FAIL: key remove left the key in the files"; exit 1; }
echo "keyring: stored, listed, removed$([ "$kind" = plain ] && echo ", played"), with the files"
