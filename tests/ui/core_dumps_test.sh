#!/usr/bin/env bash
# Neither program leaves a core dump, which would hold the key of its key
# field: once its window is up, its core file limit is 0 and it is not
# dumpable (a dump handler in core_pattern would take a dump past the limit),
# and a crash leaves no core file.
#   core_dumps_test.sh CRYPTER PLAYER
set -euo pipefail
work=$(mktemp -d)
. "$(dirname "$0")/x_display.sh"
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
start_display "$work" || exit 1
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config"  # no setting of the user's comes up first

fail() {  # fail PID MESSAGE
  kill "$1" 2>/dev/null || true
  echo "FAIL: $2"
  cat "$work/stderr"
  exit 1
}

# A process may open another's memory only if that one is dumpable, or it
# may trace any process: as root, both run without that capability.
without_ptrace=()
[ "$(id -u)" != 0 ] || without_ptrace=(setpriv --bounding-set -sys_ptrace --)

check() {  # check PROGRAM; started in a folder of its own, where a core would go
  local class folder program
  class=$(basename "$1")
  folder="$work/$class"
  mkdir "$folder"
  (cd "$folder" && ulimit -c unlimited && exec "${without_ptrace[@]}" "$1") 2>"$work/stderr" &
  program=$!
  wait_for_window "$class" || fail "$program" "$1 showed no window"
  grep -Eq '^Max core file size +0 +0 ' "/proc/$program/limits" ||
    fail "$program" "$1 may write a core file: $(grep 'core file' "/proc/$program/limits")"
  if "${without_ptrace[@]}" sh -c "exec 3<'/proc/$program/mem'" 2>/dev/null; then
    fail "$program" "$1 is dumpable: another process of the user may read its memory"
  fi
  kill -SEGV "$program"
  wait "$program" || true
  if ls "$folder" | grep -q '^core'; then fail "$program" "$1 left a core dump"; fi
}
check "$1"
check "$2"
echo "no core dumps OK"
