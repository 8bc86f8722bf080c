#!/usr/bin/env bash
# Installs what Tavik needs, builds it and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/run-tests.sh
