#!/usr/bin/env bash
# Runs a command with what the tests need: the offscreen Qt platform, a private
# PulseAudio daemon with test sinks and a fake microphone, and a D-Bus session
# bus with an unlocked Secret Service (gnome-keyring). Stops them afterwards.
set -euo pipefail

if [ -z "${QUILLMERE_SERVICES_INNER:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  scratch=$(mktemp -d /tmp/quillmere-test.XXXXXX)
  export QUILLMERE_TEST_SCRATCH="$scratch"
  export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
  export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  export QUILLMERE_SERVICES_INNER=1
  set +e
  dbus-run-session -- "$0" "$@"
  rc=$?
  set -e
  rm -rf "$scratch"
  exit $rc
fi

cleanup() {
  pulseaudio --kill >/dev/null 2>&1 || true
  # --kill returns before the daemon is gone; wait so its files can be removed.
  for _ in $(seq 1 50); do pulseaudio --check >/dev/null 2>&1 || break; sleep 0.1; done
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

# Secret Service on the session bus, its login keyring unlocked with a test password.
eval "$(printf 'quillmere-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true

# Private sound server: "meet" is a speaker sink, "micfeed" feeds the fake
# microphone "testmic" (speech played into micfeed arrives on testmic).
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
if ! pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target=file:"$QUILLMERE_TEST_SCRATCH/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=meet" \
    -L "module-null-sink sink_name=micfeed" \
    -L "module-remap-source master=micfeed.monitor source_name=testmic" \
    -L "module-always-sink" >/dev/null 2>&1; then
  echo "test services: PulseAudio did not start; audio tests will fail" >&2
fi
for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink meet >/dev/null 2>&1 || true
pactl set-default-source testmic >/dev/null 2>&1 || true

"$@"
