#!/usr/bin/env bash
# Runs the whole suite headless: an X server (Xvfb) with a window manager for
# the libVLC surface tests,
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

# One test more than there are cores: most tests spend much of their time
# waiting on timers, sockets and child processes (on two cores -j3 ran the
# suite in 302 s against about 400 s with -j2). TAVIK_TEST_JOBS overrides.
jobs=$(($(nproc) + 1))
[ "$jobs" -gt 8 ] && jobs=8
jobs="${TAVIK_TEST_JOBS:-$jobs}"

# A window manager (openbox) places, stacks and full-screens windows as a
# desktop does; the screen tests of the video surface need one.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- sh -c '
    echo -n tavik-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ]; then echo "run-tests: window manager did not start" >&2; break; fi
      sleep 0.1
    done
    rc=0
    ctest --test-dir "$0" --output-on-failure -j "$1" ${TAVIK_CTEST_ARGS:-} || rc=$?
    kill "$wm" 2>/dev/null || true
    exit "$rc"
  ' "$BUILD_DIR" "$jobs"
