#!/usr/bin/env bash
# The programs as installed: their man pages render, carry the version and
# tell what a user must know; the tool's completion parses.
#   man_page_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$1" --prefix "$prefix" >/dev/null
version=$(cat "$1/version.txt")

# program | its NAME line | what its page must mention, separated by ';'
pages="
qel|qel - encrypt, decrypt, verify and describe protected media files|qelsrc;qeldec;QEL_KEY_FILE;qel://;qel key add;STORED KEYS;shared;MAP_SHARED;/dev/stdout;qel keygen;--recipient;--recipients-file
Crypter|Crypter - encrypt a media file into a protected media file (.qel) and decrypt it back|--help;defaultKey;~/.config/qel/qel.conf;~/.config/qel/Crypter.conf;qel key add;STORED KEYS;FILE.qel;XDG_CONFIG_HOME
QEL_Player|QEL_Player - play a protected media file (.qel) with its key|--help;FILE;defaultKey;~/.config/qel/qel.conf;~/.config/qel/QEL_Player.conf;qel key add;STORED KEYS;XDG_CONFIG_HOME
"
while IFS='|' read -r program name words; do
  [ -n "$program" ] || continue
  page="$prefix/share/man/man1/$program.1"
  [ -f "$page" ] || fail "no man page for $program"
  rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
  # The NAME line may wrap; compare with the line breaks and runs of spaces folded.
  flat=$(tr -s ' \n' ' ' <<<"$rendered")
  grep -qF -- "$name" <<<"$flat" || fail "man -l did not render the page of $program: $rendered"
  grep -qF -- "$version" <<<"$rendered" || fail "the page of $program does not carry the version"
  IFS=';' read -ra wanted <<<"$words"
  for word in "${wanted[@]}"; do
    grep -qF -- "$word" <<<"$rendered" || fail "the page of $program does not mention $word"
  done
done <<<"$pages"

completion="$prefix/share/bash-completion/completions/qel"
[ -f "$completion" ] || fail "the completion of qel is not installed"
bash -n "$completion"
"$prefix/bin/qel" --version | grep -q "^qel $version$"
echo "man pages and completion OK"
