# Sourced by the window tests: start_display WORK starts an X server of its
# own, whose number the server picks, so that tests run side by side never
# share one, and exports DISPLAY; its process id is in $server. Started
# again if it takes no client. An X server resets when its last client
# leaves, refusing clients meanwhile, so this one is told not to: the next
# program may connect at that moment.
server=
start_server() {
  rm -f "$1/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$1/display" 2>>"$1/xvfb.log" &
  server=$!
  for _ in $(seq 300); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || return 1
  export DISPLAY=":$(cat "$1/display")"
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && return 0; sleep 0.1; done
  kill "$server" 2>/dev/null
  return 1
}
start_display() {
  for _ in 1 2 3; do start_server "$1" && return 0; done
  echo "FAIL: Xvfb did not start"
  cat "$1/xvfb.log"
  return 1
}

# wait_for_window CLASS: waits until a window of that class is up; fails
# after 30 s.
wait_for_window() {
  for _ in $(seq 300); do
    xwininfo -root -tree | grep -q "(\"$1\"" && return 0
    sleep 0.1
  done
  return 1
}

# start_window_manager WORK: openbox on that display, once it has taken
# over; its process id is in $manager.
manager=
start_window_manager() {
  openbox --sm-disable 2>"$1/openbox.log" &
  manager=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && return 0
    sleep 0.1
  done
  echo "FAIL: openbox did not start"
  return 1
}
