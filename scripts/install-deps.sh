#!/usr/bin/env bash
# Installs every system package Tavik needs to build, run and test on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain (a fresh Debian has none of it)
  g++ make cmake pkg-config git ca-certificates
  # a faster linker for the many test programs (the build falls back to gold)
  mold
  # GUI toolkit, threads, artwork downloads
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  # playback
  libvlc-dev libvlc-bin vlc-plugin-base vlc-plugin-video-output
  # store, provider API, JSON
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev
  # programme guide (XMLTV)
  libexpat1-dev zlib1g-dev
  # password storage
  qtkeychain-qt6-dev
  # local test and demo provider (HTTP and TLS)
  libcpp-httplib-dev libssl-dev openssl
  # tests
  libgtest-dev libgmock-dev googletest
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  ffmpeg imagemagick
  # glyphs of the sidebar and player buttons (emoji, and symbols such as U+26F6)
  fonts-noto-color-emoji fonts-dejavu-core fonts-symbola
  # x11 platform plugin; a window manager for the screen tests of the video surface
  libxcb-cursor0 qt6-qpa-plugins openbox x11-utils
  # fuzzing and sanitizers (clang's libFuzzer runtime)
  clang-14 libclang-rt-14-dev
  # packaging and its checks
  dpkg-dev fakeroot file desktop-file-utils appstream lintian
)

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
echo "install-deps: done"
