#!/usr/bin/env bash
# Builds the Debian package into build/ (tavik_<version>_amd64.deb).
# Install it with: sudo apt-get install ./build/tavik_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && cpack -G DEB -B "$PWD")
ls -1 "$BUILD_DIR"/tavik_*.deb
