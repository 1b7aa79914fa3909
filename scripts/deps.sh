#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Idempotent: checks first and runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make ninja-build pkg-config git clang-format lld
  # libraries
  qt6-base-dev qt6-base-private-dev qt6-websockets-dev qt6-svg-dev qt6-declarative-dev qt6-tools-dev-tools
  libqt6svg6 qml6-module-qtqml
  qcoro-qt6-dev
  nlohmann-json3-dev libicu-dev libsqlite3-dev libargon2-dev libsodium-dev
  libsecret-1-dev libglib2.0-dev libpulse-dev libsoxr-dev libsystemd-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libfftw3-dev libeigen3-dev
  # the card panel asks the X server whether a compositor runs
  libxcb1-dev
  # tests and benchmarks; clang and libFuzzer for the sanitizer and fuzzing
  # builds (scripts/sanitize.sh, scripts/fuzz.sh)
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the Argon2id command-line tool the sync benchmark sets beside our derivation
  argon2
  # the file sealing tool the sync core's benchmark sets beside sealing a record
  age
  # the throwaway certificates the TLS fakes make when a test starts
  openssl
  # the CommonMark and GFM examples (the Markdown tests) and the Markdown parsers the tests and benchmarks compare with
  golang-github-yuin-goldmark-dev cmark-gfm libmd4c-dev libmd4c-html0-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  # test services and fixtures
  pulseaudio pulseaudio-utils dbus dbus-x11 gnome-keyring libsecret-tools
  pipewire pipewire-pulse wireplumber
  espeak-ng sox libsox-fmt-all xvfb xauth
  # the end-to-end desktop (tests/e2e): accessibility bus, notification server,
  # the scripts' modules for /usr/bin/python3 (dogtail, pyatspi, GObject and Gdk)
  at-spi2-core dunst python3-dogtail python3-pyatspi python3-gi gir1.2-gtk-3.0
  # an input method with a composing engine, for the editor's typing test
  ibus ibus-m17n m17n-db
  # runtime fonts for the offscreen platform
  fonts-dejavu-core
  # the editor's spelling marks and their dictionary; TIFF and other pasted
  # pictures; the clipboard from the end-to-end tests
  libhunspell-dev hunspell-en-us qt6-image-formats-plugins xclip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
