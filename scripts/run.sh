#!/usr/bin/env bash
# Installs what Tavik needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/install-deps.sh
bash scripts/build.sh
# profiles.db is kept in the directory the program starts in.
mkdir -p "${TAVIK_DATA_DIR:-$HOME/.local/share/tavik}"
cd "${TAVIK_DATA_DIR:-$HOME/.local/share/tavik}"
exec "$root/build/bin/tavik"
