#!/usr/bin/env bash
# Each window's title, as the X server holds it for the window manager: the
# window's own text alone, with nothing appended that a narrow title bar
# would show instead of it.
#   window_titles_test.sh CRYPTER PLAYER
set -euo pipefail
work=$(mktemp -d)
. "$(dirname "$0")/x_display.sh"
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
start_display "$work" || exit 1
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config"  # no setting of the user's comes up first

check() {  # check PROGRAM TITLE; the window may be named late
  "$1" 2>"$work/stderr" &
  local program=$! names="" class shown=false
  class=$(basename "$1")
  for _ in $(seq 300); do
    names=$(xwininfo -root -tree | grep -o "^ *0x[0-9a-f]* \"[^\"]*\": (\"$class\"" || true)
    if grep -q "\"$2\": (\"$class\"" <<<"$names"; then
      shown=true
      break
    fi
    sleep 0.1
  done
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  $shown || { echo "FAIL: $1 shows: ${names:-no window}"; cat "$work/stderr"; exit 1; }
}
check "$1" "QEL Crypter Demo"
check "$2" "QEL Player DEMO"
echo "window titles OK"
