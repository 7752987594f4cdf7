#!/usr/bin/env bash
# Each window's title, as the X server holds it for the window manager: the
# window's own text alone, with nothing appended that a narrow title bar
# would show instead of it.
#   window_titles_test.sh CRYPTER PLAYER
set -euo pipefail
work=$(mktemp -d)
server=
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# A display of its own, whose number the server picks, so that tests run
# side by side never share one; started again if it takes no client. An X
# server resets when its last client leaves, refusing clients meanwhile, so
# this one is told not to: the next program may connect at that moment.
start_server() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>>"$work/xvfb.log" &
  server=$!
  for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(cat "$work/display")"
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && return 0; sleep 0.1; done
  kill "$server" 2>/dev/null
  return 1
}
started=false
for _ in 1 2 3; do start_server && { started=true; break; }; done
$started || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
unset QT_QPA_PLATFORM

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
