#!/usr/bin/env bash
# QEL_Player FILE opens FILE on start with the key in the field and plays it:
# its graph is seen reaching PLAYING in GStreamer's own log of states.
#   command_line_test.sh QEL_PLAYER QEL_TOOL MEDIA_FILE
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' 7d90c4e1b35af28e06c9d14f7ab352e8 >"$work/key"
cp "$3" "$work/clip"
"$2" encrypt --key-file "$work/key" "$work/clip"
QT_QPA_PLATFORM=offscreen GST_DEBUG=GST_STATES:4 GST_DEBUG_NO_COLOR=1 "$1" "$work/clip.qel" 2>"$work/log" &
player=$!
for _ in $(seq 300); do
  if grep -q '<filter-graph> completed state change to PLAYING' "$work/log"; then
    kill "$player"
    exit 0
  fi
  sleep 0.1
done
kill "$player"
echo "the file named on the command line was not played"
exit 1
