#!/usr/bin/env bash
# Installs what is missing, builds, runs each fuzz target briefly, builds
# and checks the Debian package, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=ON -DQEL_WERROR=ON
cmake --build build -j"$(nproc)"
bash tools/run_fuzz.sh 10
bash tests/install/deb_package_test.sh "$(bash packaging/make_deb.sh)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
