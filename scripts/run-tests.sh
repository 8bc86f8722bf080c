#!/usr/bin/env bash
# Runs the whole suite headless: an X server (Xvfb) for the libVLC surface tests,
# a private D-Bus session with an unlocked gnome-keyring for the credential-store
# test, and a null ALSA device so playback makes no sound.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$scratch/asound.conf"

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache"
export ALSA_CONFIG_PATH="$scratch/asound.conf"

jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8

xvfb-run -a -s "-screen 0 1280x720x24" \
  dbus-run-session -- sh -c '
    echo -n tavik-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    ctest --test-dir "$0" --output-on-failure -j "$1" ${TAVIK_CTEST_ARGS:-}
  ' "$BUILD_DIR" "$jobs"
