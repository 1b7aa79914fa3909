#!/usr/bin/env bash
# Runs the whole CTest suite of a build inside the test services on PulseAudio,
# then the sound-server test programs (CTest label "sound-server") again on
# PipeWire. Usage: scripts/run-tests.sh <build-dir>
#
# A failing test fails the run. Only a test labelled "sound-server" gets a
# second run first: it drives a real sound server whose timing a loaded
# machine moves. Every test that passed only on that second run is listed at
# the end, so that flakiness is seen (and fixed) rather than hidden.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# One pass, inside the test services: run-tests.sh --pass <build-dir>
# <record-file> [ctest arguments…]. Names of tests that passed only on their
# second run are appended to the record file.
if [ "${1:-}" = --pass ]; then
  build=$2 record=$3
  shift 3
  failed_log="$build/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if ctest --test-dir "$build" --output-on-failure -j"$QUILLMERE_TEST_JOBS" "$@"; then exit 0; fi
  [ -f "$failed_log" ] || exit 1  # ctest itself failed
  mapfile -t failed < <(sed 's/^[0-9]*://' "$failed_log")
  mapfile -t sound < <(ctest --test-dir "$build" -N -L sound-server | sed -n 's/^ *Test *#[0-9]*: //p')
  again=() for_good=()
  for name in "${failed[@]}"; do
    if printf '%s\n' "${sound[@]}" | grep -qxF -- "$name"; then again+=("$name"); else for_good+=("$name"); fi
  done
  if [ ${#again[@]} -eq 0 ]; then exit 1; fi
  # Exactly these tests: every name as a regular expression of itself.
  pattern=$(printf '%s\n' "${again[@]}" | sed 's/[][\.*+?^$(){}|]/\\&/g' | paste -sd '|')
  echo "== a second run of ${#again[@]} sound-server test(s)"
  rm -f "$failed_log"
  still=()
  if ! ctest --test-dir "$build" --output-on-failure -j"$QUILLMERE_TEST_JOBS" -R "^($pattern)\$"; then
    if [ -f "$failed_log" ]; then mapfile -t still < <(sed 's/^[0-9]*://' "$failed_log"); else still=("${again[@]}"); fi
  fi
  for name in "${again[@]}"; do
    if ! printf '%s\n' "${still[@]}" | grep -qxF -- "$name"; then
      printf '%s (on %s)\n' "$name" "${QUILLMERE_TEST_SOUND_SERVER:-pulseaudio}" >>"$record"
    fi
  done
  [ ${#for_good[@]} -eq 0 ] && [ ${#still[@]} -eq 0 ]
  exit
fi

build=${1:?usage: scripts/run-tests.sh <build-dir>}
# Most tests wait on sockets, timers and the sound server rather than compute,
# so a small machine runs more of them at once than it has cores.
jobs=${QUILLMERE_TEST_JOBS:-$(nproc)}
if [ -z "${QUILLMERE_TEST_JOBS:-}" ] && [ "$jobs" -lt 6 ]; then jobs=6; fi
export QUILLMERE_TEST_JOBS=$jobs
export QT_QPA_PLATFORM=offscreen

record=$(mktemp /tmp/quillmere-reruns.XXXXXX)
report() {
  if [ -s "$record" ]; then
    echo "== passed only on a second run (flaky: fix them):"
    sed 's/^/   /' "$record"
  fi
  rm -f "$record"
}
trap report EXIT

echo "== tests on PulseAudio"
QUILLMERE_TEST_SOUND_SERVER=pulseaudio "$here/with-test-services.sh" "$here/run-tests.sh" --pass "$build" "$record"

echo "== sound-server tests on PipeWire"
QUILLMERE_TEST_SOUND_SERVER=pipewire "$here/with-test-services.sh" \
  "$here/run-tests.sh" --pass "$build" "$record" -L sound-server
