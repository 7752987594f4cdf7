#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program: ./run.sh crypter | player
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  crypter) program=Crypter ;;
  player) program=QEL_Player ;;
  *) echo "usage: $0 crypter|player" >&2; exit 2 ;;
esac
bash tools/setup.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec "build/bin/$program"
