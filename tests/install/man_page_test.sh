#!/usr/bin/env bash
# The tool as installed: its man page renders and its completion parses.
#   install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
page="$prefix/share/man/man1/qel.1"
completion="$prefix/share/bash-completion/completions/qel"
[ -f "$page" ] && [ -f "$completion" ] || { echo "man page or completion not installed"; exit 1; }
rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
grep -q "qel - encrypt, decrypt, verify and describe protected media files" <<<"$rendered" ||
  { echo "man -l did not render the page: $rendered"; exit 1; }
grep -q "$(cat "$1/version.txt")" <<<"$rendered" || { echo "the page does not carry the version"; exit 1; }
for word in qelsrc qeldec QEL_KEY_FILE 'qel://' 'qel key add' 'STORED KEYS' 'shared' 'MAP_SHARED' '/dev/stdout'; do
  grep -q -- "$word" <<<"$rendered" || { echo "the page does not mention $word"; exit 1; }
done
bash -n "$completion"
"$prefix/bin/qel" --version | grep -q "^qel $(cat "$1/version.txt")$"
