#!/usr/bin/env bash
# The bash completion offers stored labels as they are and never runs or
# expands one: labels like x$(touch${IFS}FILE), in the file store and, where
# GNOME Keyring is installed, in a real keyring of the test's own, create
# nothing when the user presses Tab after `qel key remove`.
#   completion_test.sh QEL COMPLETION_FILE
set -euo pipefail
qel=$(realpath "$1") completion=$(realpath "$2")
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
keyring=no
if command -v dbus-run-session gnome-keyring-daemon secret-tool >/dev/null; then keyring=yes; fi
if [ "$keyring" = yes ] && [ "${IN_SESSION:-}" != yes ]; then
  IN_SESSION=yes exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$home/bin"
ln -s "$qel" "$home/bin/qel"
cd "$home"  # where a relative touch would land
keys="$XDG_CONFIG_HOME/qel/keys"
printf 'k\n' >"$home/key"
if [ "$keyring" = yes ]; then
  printf 'test password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  "$qel" key add -k "$home/key" desk >/dev/null
  for label in "x\$(touch\${IFS}$home/pwned-keyring)" "y\`touch\${IFS}$home/pwned-tick\`" '*'; do
    printf 'k' | secret-tool store --label="$label" xdg:schema org.qel_media.Key label "$label"
  done
  expected_skipped=3
else
  expected_skipped=0
fi
DBUS_SESSION_BUS_ADDRESS= "$qel" key add -k "$home/key" music >/dev/null
for name in 'x$(touch${IFS}pwned-files)' 'y`touch${IFS}pwned-tick`' '*' 'a b'; do
  printf 'k\n' >"$keys/$name"
done
chmod 600 "$keys"/*
((expected_skipped += 4))

fail() { echo "FAIL: $*"; exit 1; }
err=$("$qel" key list 2>&1 >/dev/null)
[[ "$err" == *"skipped $expected_skipped stored keys whose label breaks the rule"* ]] || fail "key list said: $err"
[ "$("$qel" key list 2>/dev/null | cut -f1 | tr '\n' ' ')" = "$([ "$keyring" = yes ] && echo "desk ")music " ] ||
  fail "key list printed: $("$qel" key list)"

# complete QEL_BIN_DIR WORD...: COMPREPLY, a line each, for the command line
# WORD... with the cursor at the end of the last word.
complete() {
  local bin="$1"
  shift
  PATH="$bin:$PATH" bash -c 'source "$1" && source "$2" && shift 2 &&
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" && COMP_POINT=${#COMP_LINE} &&
    _qel && printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$completion" "$@"
}
# The labels qel lists, whatever is stored besides.
all="$([ "$keyring" = yes ] && echo desk)
music"
while IFS='|' read -r word expected; do
  got=$(complete "$home/bin" qel key remove "$word")
  [ "$got" = "$(printf '%b' "$expected")" ] || fail "Tab after 'qel key remove $word' gave: $got"
done <<EOT
|${all//$'\n'/\\n}
m|music
x|
*|
EOT

# Whatever a key list prints is offered quoted, and still nothing runs.
mkdir "$home/stub"
cat >"$home/stub/qel" <<'STUB'
#!/bin/sh
printf '%s\tthe stub\n' 'x$(touch${IFS}pwned-stub)' '*' mu
STUB
chmod +x "$home/stub/qel"
got=$(complete "$home/stub" qel key remove "")
[ "$got" = "$(printf '%s\n' 'x\$\(touch\$\{IFS\}pwned-stub\)' '\*' mu)" ] || fail "a listed label was not quoted: $got"

# Every command and its own options are offered.
while IFS='|' read -r words expected; do
  read -ra line <<<"$words"
  got=$(complete "$home/bin" qel "${line[@]}")
  [ "$got" = "$(printf '%b' "$expected")" ] || fail "Tab after 'qel $words' gave: $got"
done <<EOT
re|rekey
rekey --remove-|--remove-recipient\n--remove-key
rekey --new|--new-key-file
encrypt --recipients|--recipients-file
keyg|keygen
EOT

if compgen -G "$home/pwned*" >/dev/null || compgen -G "pwned*" >/dev/null; then fail "a label ran: $(ls "$home")"; fi
echo "completion: labels offered as they are$([ "$keyring" = yes ] && echo ", from the keyring too")"
