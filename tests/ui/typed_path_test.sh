#!/usr/bin/env bash
# Crypter under a window manager, driven with the keyboard and the mouse as a
# user drives it: Encrypt, the file's whole path typed into the dialog and
# Return; then Decrypt the same way. The file comes back as it was.
#   typed_path_test.sh CRYPTER MEDIA_FILE
set -euo pipefail
work=$(mktemp -d)
crypter=
trap 'kill $crypter $manager $server 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/x_display.sh"
start_display "$work"
start_window_manager "$work"
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/media"
cp "$2" "$work/media/clip.avi"
cp "$2" "$work/original.avi"

# The window of that title, as the X server holds it.
window_of() { xwininfo -root -tree | grep "\"$1\": (" | grep -o '0x[0-9a-f]*' | head -1 || true; }
dialog_up() { [ -n "$(window_of Open)" ]; }

# Started in the media's folder, where the dialog then starts too.
crypter_program=$(realpath "$1")
(cd "$work/media" && exec "$crypter_program") 2>"$work/stderr" &
crypter=$!
window=
for _ in $(seq 300); do
  window=$(window_of "QEL Crypter Demo")
  # Up, and framed by the manager, before a click can reach it.
  [ -n "$window" ] && xwininfo -id "$window" | grep -q IsViewable &&
    xprop -id "$window" _NET_FRAME_EXTENTS | grep -q = && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no Crypter window"; cat "$work/stderr"; exit 1; }
# The program centres its window once framed: a click waits until it stays put.
where() { xwininfo -id "$window" | grep Absolute; }
for _ in $(seq 50); do
  before=$(where)
  sleep 0.3
  [ "$(where)" = "$before" ] && break
done

# choose BUTTON_X PATH: presses the button at BUTTON_X, types PATH into the
# dialog and presses Return until the dialog has gone: the first Return may
# only close the list of suggestions.
choose() {
  # A click the manager took to raise the window is given again.
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$window" mousemove --window "$window" "$1" 28 click 1
    for _ in $(seq 30); do dialog_up && break 2; sleep 0.1; done
  done
  dialog_up || { echo "FAIL: no dialog came up"; exit 1; }
  # Typed as soon as the dialog has the keyboard, wherever the manager put
  # the focus: keys sent before then (a slow, sanitized build) are lost, and
  # a user who sees them lost types the path again over what was typed.
  for attempt in 1 2; do
    until_focused "$(window_of Open)"
    [ "$attempt" = 1 ] || xdotool key ctrl+a
    xdotool type --delay 20 "$2"
    for _ in 1 2 3; do
      sleep 1
      dialog_up || return 0
      xdotool key Return
    done
  done
  sleep 1
  ! dialog_up || { echo "FAIL: the dialog did not take $2"; exit 1; }
}

until_focused() {  # until_focused WINDOW: waits until WINDOW has the keyboard
  for _ in $(seq 50); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(($1))" ] && return 0
    sleep 0.1
  done
}

wait_for() {  # wait_for FILE: a job's target, once complete
  for _ in $(seq 300); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "FAIL: $1 was not written"
  exit 1
}

choose 70 "$work/media/clip.avi"
wait_for "$work/media/clip.avi.qel"
rm "$work/media/clip.avi"
sleep 1  # the finished line, then the decrypt button is enabled again
choose 250 "$work/media/clip.avi.qel"
wait_for "$work/media/clip.avi"
cmp "$work/original.avi" "$work/media/clip.avi" || { echo "FAIL: the file did not come back as it was"; exit 1; }
echo "typed paths OK"
