#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test; then
# builds the programs that run the link's thread with ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/check_includes.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORVIK_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

# The link's thread beside the window's: the programs that run both, with ThreadSanitizer (the
# monitor's window and porvik-monitor, which run a link thread per port, among them). Qt
# itself is not built with it, so what happens inside Qt's own code is left out of the judging
# (ignore_noninstrumented_modules); every access of ours is watched.
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORVIK_TSAN=ON -DPORVIK_BENCH=OFF
cmake --build "$tsan" --parallel "$(nproc)" --target test_link test_link_core test_linktest test_linktest_core test_app test_cli \
  test_monitor porvik-monitor
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 ignore_noninstrumented_modules=1 second_deadlock_stack=1"
ctest --test-dir "$tsan" --output-on-failure --parallel "$(nproc)" --timeout 300 \
  -L '^(test_link|test_link_core|test_linktest|test_linktest_core|test_app|test_cli|test_linecheck_threads|test_monitor|test_monitor_cli_e2e)$'
