#!/usr/bin/env bash
# Runs a command with what the tests need: the offscreen Qt platform, a private
# sound server with test sinks and a fake microphone, and a D-Bus session bus
# with an unlocked Secret Service (gnome-keyring). Stops them afterwards. The
# bus starts no service by itself (scripts/test-session-bus.conf).
#
# The sound server is PulseAudio, or with QUILLMERE_TEST_SOUND_SERVER=pipewire
# PipeWire with WirePlumber and pipewire-pulse (what most desktops run), each
# with a runtime folder of its own.
#
# Every call starts services of its own, also inside another: a test that
# needs them to itself (the desktop tests, tests/e2e/desktop.sh) runs in a
# nested call, beside tests that share the outer ones.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  export QT_QPA_PLATFORM=offscreen
  # An outer call's keyring is not ours to stop.
  unset GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
  scratch=$(mktemp -d /tmp/quillmere-test.XXXXXX)
  export QUILLMERE_TEST_SCRATCH="$scratch"
  export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
  export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  set +e
  dbus-run-session --config-file="$(dirname "$0")/test-session-bus.conf" -- "$0" --inner "$@"
  rc=$?
  set -e
  rm -rf "$scratch"
  exit $rc
fi
shift  # --inner

sound_server=${QUILLMERE_TEST_SOUND_SERVER:-pulseaudio}
case "$sound_server" in
  pulseaudio | pipewire) ;;
  *) echo "test services: unknown sound server '$sound_server' (pulseaudio or pipewire)" >&2; exit 2 ;;
esac
pipewire_pids=()

cleanup() {
  if [ "$sound_server" = pulseaudio ]; then
    pulseaudio --kill >/dev/null 2>&1 || true
    # --kill returns before the daemon is gone; wait so its files can be removed.
    for _ in $(seq 1 50); do pulseaudio --check >/dev/null 2>&1 || break; sleep 0.1; done
  fi
  # PipeWire's daemons stop in the reverse order of their start.
  for ((i = ${#pipewire_pids[@]} - 1; i >= 0; i--)); do
    kill "${pipewire_pids[i]}" >/dev/null 2>&1 || true
    wait "${pipewire_pids[i]}" 2>/dev/null || true
  done
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

# Secret Service on the session bus, its login keyring unlocked with a test password.
eval "$(printf 'quillmere-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true

# Private sound server: "meet" is a speaker sink, "micfeed" feeds the fake
# microphone "testmic" (speech played into micfeed arrives on testmic).
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
wait_for_server() {
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
if [ "$sound_server" = pulseaudio ]; then
  if ! pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
      --log-target=file:"$QUILLMERE_TEST_SCRATCH/pulse.log" \
      -L "module-native-protocol-unix auth-anonymous=1" \
      -L "module-null-sink sink_name=meet" \
      -L "module-null-sink sink_name=micfeed" \
      -L "module-remap-source master=micfeed.monitor source_name=testmic" \
      -L "module-always-sink" >/dev/null 2>&1; then
    echo "test services: PulseAudio did not start; audio tests will fail" >&2
  fi
  wait_for_server || true
else
  # WirePlumber keeps its state (chosen defaults) under XDG_STATE_HOME.
  export XDG_STATE_HOME="$QUILLMERE_TEST_SCRATCH/state"
  mkdir -p "$XDG_STATE_HOME"
  pipewire >"$QUILLMERE_TEST_SCRATCH/pipewire.log" 2>&1 &
  pipewire_pids+=($!)
  for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >"$QUILLMERE_TEST_SCRATCH/wireplumber.log" 2>&1 &
  pipewire_pids+=($!)
  pipewire-pulse >"$QUILLMERE_TEST_SCRATCH/pipewire-pulse.log" 2>&1 &
  pipewire_pids+=($!)
  # pipewire-pulse has the native protocol and module-always-sink built in.
  if wait_for_server; then
    for module in "module-null-sink sink_name=meet" "module-null-sink sink_name=micfeed" \
        "module-remap-source master=micfeed.monitor source_name=testmic"; do
      # shellcheck disable=SC2086  # the module's name and arguments are separate words
      pactl load-module $module >/dev/null || echo "test services: could not load $module" >&2
    done
  else
    echo "test services: PipeWire did not start; audio tests will fail" >&2
  fi
fi
# The devices of loaded modules appear a little later on PipeWire.
for _ in $(seq 1 100); do
  pactl list short sources 2>/dev/null | grep -q $'\ttestmic\t' && break
  sleep 0.1
done
pactl set-default-sink meet >/dev/null 2>&1 || true
pactl set-default-source testmic >/dev/null 2>&1 || true

"$@"
