#!/usr/bin/env bash
# Builds Tessera and runs every test: once in a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs.
#   scripts/test.sh            both builds
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run() {  # run BUILD_DIR cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== tests =="
run build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" != "--quick" ]; then
  echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer =="
  # Qt and FFmpeg are not instrumented; leaks inside them are not ours.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSERA_ASAN=ON
  echo "== video preview and the catalog's readers under ThreadSanitizer =="
  # The preview's worker, the overlay callback and WaitIdle; the scan
  # appending while other threads read the lists and rebuild the selection.
  # scripts/tsan.supp says why Qt's own cross-thread events are left out.
  # Any report fails the run.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target video_test ui_preview_test catalog_test ui_test ui_window_test tessera-cli
  TSAN_OPTIONS=suppressions=$PWD/scripts/tsan.supp:halt_on_error=1 build-tsan/tests/video/video_test
  TSAN_OPTIONS=suppressions=$PWD/scripts/tsan.supp:halt_on_error=1 QT_QPA_PLATFORM=offscreen \
    build-tsan/tests/ui/ui_preview_test
  TSAN_OPTIONS=suppressions=$PWD/scripts/tsan.supp:halt_on_error=1 build-tsan/tests/catalog/catalog_test \
    --gtest_filter='Concurrency.*'
  echo "== the text recognition's workers under ThreadSanitizer =="
  # tessera-cli export --format srt|vtt|ass: a recogniser per worker thread;
  # a report in the program fails the test that runs it.
  cmake --build build-tsan -j "$jobs" --target e2e_ocr_test
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/e2e/e2e_ocr_test
  echo "== the window and its jobs under ThreadSanitizer =="
  # The scan with its hooks and the timer, apply, revert, save, the close
  # during a save. scripts/tsan-window.supp says what of Qt's is left out.
  for t in ui_test ui_window_test; do
    TSAN_OPTIONS=suppressions=$PWD/scripts/tsan-window.supp:halt_on_error=1 QT_QPA_PLATFORM=offscreen \
      build-tsan/tests/ui/$t
  done
fi
