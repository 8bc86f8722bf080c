#!/usr/bin/env bash
# Configures and builds everything (application, tools, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "build: configured and built in $SECONDS s"
if [ -f scripts/make-media.sh ]; then
  bash scripts/make-media.sh "$BUILD_DIR/bin/media"
fi
