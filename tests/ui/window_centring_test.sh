#!/usr/bin/env bash
# Each window's frame sits in the middle of the screen under a window
# manager that frames it, with and without a file to open on start.
#   window_centring_test.sh CRYPTER PLAYER QEL_TOOL MEDIA_FILE
set -euo pipefail
work=$(mktemp -d)
trap 'kill $manager $server 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/x_display.sh"
start_display "$work"
read -r screen_width screen_height < <(xwininfo -root | awk '/Width/ {w=$2} /Height/ {h=$2} END {print w, h}')
start_window_manager "$work"
unset QT_QPA_PLATFORM

printf '%s\n' 7d90c4e1b35af28e06c9d14f7ab352e8 >"$work/key"
cp "$4" "$work/clip.avi"
"$3" encrypt --key-file "$work/key" "$work/clip.avi"

# The frame's offset from the screen's centre, "dx dy", of the window TITLE.
frame_offset() {
  local id extents x y w h left right top bottom
  id=$(xwininfo -root -tree | grep "\"$1\": (" | grep -o '0x[0-9a-f]*' | head -1) || return 1
  extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | grep -o '= .*' | tr -d '=,') || return 1
  read -r left right top bottom <<<"$extents"
  [ -n "$bottom" ] || return 1
  x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ {print $4}')
  w=$(xwininfo -id "$id" | awk '/Width/ {print $2}')
  h=$(xwininfo -id "$id" | awk '/Height/ {print $2}')
  echo $(((x - left) * 2 + left + w + right - screen_width)) $(((y - top) * 2 + top + h + bottom - screen_height))
}

check() {  # check TITLE PROGRAM [FILE]; centred within a pixel, once framed
  "${@:2}" 2>"$work/stderr" &
  local program=$! offset="" centred=false
  for _ in $(seq 100); do
    offset=$(frame_offset "$1" || true)
    # Twice the offset, so within a pixel is within 2.
    if [ -n "$offset" ] && read -r dx dy <<<"$offset" && ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)); then
      sleep 0.5  # and it stays there
      [ "$(frame_offset "$1")" = "$offset" ] && { centred=true; break; }
    fi
    sleep 0.1
  done
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  $centred || { echo "FAIL: ${*:2}: the frame is off the centre by ${offset:-?} half-pixels"; cat "$work/stderr"; exit 1; }
}
check "QEL Crypter Demo" "$1"
check "QEL Player DEMO" "$2"
check "QEL Player DEMO" "$2" "$work/clip.avi.qel"
echo "windows centred"
