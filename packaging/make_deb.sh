#!/usr/bin/env bash
# Builds the Debian package in build-deb/ and prints its path:
#   packaging/make_deb.sh
# The build has the prefix /usr: the multiarch library folder, and the
# plugin in GStreamer's own plugin folder, where every GStreamer program
# finds it. Install it with: sudo apt install ./build-deb/qel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-deb -j"$(nproc)" >/dev/null
rm -f build-deb/qel_*.deb
(cd build-deb && cpack -G DEB >cpack.log 2>&1) || { cat build-deb/cpack.log >&2; exit 1; }
ls "$PWD"/build-deb/qel_*.deb
