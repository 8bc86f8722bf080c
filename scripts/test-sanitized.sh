#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DTAVIK_SANITIZE=ON) into build-sanitize/ and runs the whole suite there,
# headless, through scripts/run-tests.sh. Any memory error or undefined
# behaviour ends the test that hit it, which then fails.
#   bash scripts/test-sanitized.sh            # build-sanitize/
#   BUILD_DIR=/tmp/asan bash scripts/test-sanitized.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-sanitize}"

# Line tables (-g1) are all a sanitizer report needs, and compile a third faster.
# Instrumented code at -O2 takes about three times as long to build as plain
# code: the program's own files are built at -O1, the test files at -O0.
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTAVIK_TEST_OPTIMIZE=-O0 \
  -DTAVIK_SANITIZE=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "test-sanitized: configured and built in $SECONDS s"
bash scripts/make-media.sh "$BUILD_DIR/bin/media"

# Leak reports are off: libVLC, fontconfig and Qt keep process-lifetime
# allocations that LeakSanitizer would count against every test.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# libVLC's HLS module frees with free() some blocks it made with new, which
# AddressSanitizer stops at; the plain suite plays HLS, this one leaves it out.
TAVIK_CTEST_ARGS="${TAVIK_CTEST_ARGS:--E AMovieWithoutExtensionPlaysAsHls}" \
  BUILD_DIR="$BUILD_DIR" bash scripts/run-tests.sh
