#!/usr/bin/env bash
# Ctrl-C while `qel key add` writes the key removes its hidden temporary,
# and a later add of the label works: strace holds the write's fsync while
# the tool gets SIGINT.
#   interrupted_key_add_test.sh QEL
set -euo pipefail
qel="$1"
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config"
unset DBUS_SESSION_BUS_ADDRESS  # the files, which a temporary can block
keys="$XDG_CONFIG_HOME/qel/keys"
printf 'the key\n' >"$home/key"
"$qel" key add -k "$home/key" other >/dev/null  # makes the folder

strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=60000000 \
  "$qel" key add -k "$home/key" music >/dev/null 2>"$home/err" &
traced=$!
deadline=$((SECONDS + 30))
until [ -e "$keys/.music.new" ]; do
  ((SECONDS < deadline)) || { echo "FAIL: the add never wrote its temporary"; exit 1; }
  sleep 0.05
done
tool=$(pgrep -P "$traced")
kill -INT "$tool"
# The tool has ended (its threads but the one strace holds are gone) and
# taken the temporary with it; strace, killed, lets go of that one, which
# has its own kill pending.
deadline=$((SECONDS + 30))
until [ ! -e "$keys/.music.new" ] && [ "$(ls "/proc/$tool/task" | wc -l)" -eq 1 ]; do
  ((SECONDS < deadline)) || { echo "FAIL: SIGINT left $keys/.music.new: $(cat "$home/err")"; kill -KILL "$traced"; exit 1; }
  sleep 0.05
done
kill -KILL "$traced"
wait "$traced" 2>/dev/null || true
[ "$("$qel" key add -k "$home/key" music)" = music ] || { echo "FAIL: the label stays blocked"; exit 1; }
echo "an interrupted add leaves no temporary"
