#!/usr/bin/env bash
# Builds everything under sanitizers, each kind in its own folder, and runs
# the whole test suite there:
#   tools/run_sanitizers.sh [address|thread|all]     (default: address)
# "address" is AddressSanitizer with UndefinedBehaviorSanitizer and leak
# checks (build-asan/); "thread" is ThreadSanitizer (build-tsan/). Leaks
# that are a library's own, not ours, are suppressed in tools/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-address}"
supp="$PWD/tools/sanitizers"

run() {  # run FOLDER SANITIZERS
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE="$2" -DQEL_BUILD_TESTS=ON -DQEL_WERROR=ON >/dev/null
  cmake --build "$1" -j"$(nproc)"
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")
}

case "$which" in
  address | thread | all) ;;
  *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
if [ "$which" != thread ]; then
  # The slow unwinder sees through glib, which has no frame pointers, so
  # that the suppressions can name where a library allocated; and deep
  # enough to reach the frame a suppression names below a library that
  # recurses, as fontconfig does through the includes of its configuration.
  # GCC 12's LeakSanitizer guesses where a thread-local block that glibc
  # allocated lies from a header glibc no longer writes, and when such a
  # block starts 16 bytes into a page (GnuTLS's, loaded with FFmpeg) it
  # scans a wild range and its tracer crashes. Without watching
  # __tls_get_addr those blocks are not scanned at all: that can only
  # report more leaks, never hide one.
  export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1:malloc_context_size=100:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run build-asan address,undefined
fi
if [ "$which" != address ]; then
  # GStreamer, glib, Qt and FFmpeg are not built with ThreadSanitizer and
  # hand data between threads with futexes it cannot see, so what the
  # interceptors saw them do read as races (a buffer's allocation against
  # every byte of it read downstream) by the ten thousand, and reporting and
  # suppressing those made playback forty times slower. Watching only our
  # own code's accesses, including ours on GStreamer's streaming threads,
  # needs no suppressions at all.
  export TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1
  run build-tsan thread
fi
