#!/usr/bin/env bash
# Runs the whole CTest suite of a build inside the test services on PulseAudio
# and, at the same time in test services of their own, the sound-server test
# programs (CTest label "sound-server") on PipeWire. Usage:
# scripts/run-tests.sh <build-dir>
#
# A failing test fails the run. Only a test labelled "sound-server" gets a
# second run first: it drives a real sound server whose timing a loaded
# machine moves. Every test that passed only on that second run is listed at
# the end, so that flakiness is seen (and fixed) rather than hidden.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Names of the tests a CTest run's output lists as failed. Two runs share the
# build folder, so its Testing/Temporary/LastTestsFailed.log is not one run's.
failed_tests() {
  sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9][0-9]* - \(.*\) ([^()]*)$/\1/p' "$1"
}

# One pass, inside the test services: run-tests.sh --pass <build-dir>
# <record-file> [ctest arguments…]. Names of tests that passed only on their
# second run are appended to the record file.
if [ "${1:-}" = --pass ]; then
  build=$2 record=$3
  shift 3
  log="$QUILLMERE_TEST_SCRATCH/ctest.log"
  status=0
  ctest --test-dir "$build" --output-on-failure -j"$QUILLMERE_TEST_JOBS" "$@" 2>&1 | tee "$log" || status=$?
  [ "$status" -eq 0 ] && exit 0
  mapfile -t failed < <(failed_tests "$log")
  [ ${#failed[@]} -gt 0 ] || exit 1  # ctest itself failed
  mapfile -t sound < <(ctest --test-dir "$build" -N -L sound-server | sed -n 's/^ *Test *#[0-9]*: //p')
  again=() for_good=()
  for name in "${failed[@]}"; do
    if printf '%s\n' "${sound[@]}" | grep -qxF -- "$name"; then again+=("$name"); else for_good+=("$name"); fi
  done
  if [ ${#again[@]} -eq 0 ]; then exit 1; fi
  # Exactly these tests: every name as a regular expression of itself.
  pattern=$(printf '%s\n' "${again[@]}" | sed 's/[][\.*+?^$(){}|]/\\&/g' | paste -sd '|')
  echo "== a second run of ${#again[@]} sound-server test(s)"
  still=()
  status=0
  ctest --test-dir "$build" --output-on-failure -j"$QUILLMERE_TEST_JOBS" -R "^($pattern)\$" 2>&1 | tee "$log" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    mapfile -t still < <(failed_tests "$log")
    [ ${#still[@]} -gt 0 ] || still=("${again[@]}")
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
export QT_QPA_PLATFORM=offscreen

record=$(mktemp /tmp/quillmere-reruns.XXXXXX)
pipewire_log=$(mktemp /tmp/quillmere-pipewire-pass.XXXXXX)
report() {
  if [ -s "$record" ]; then
    echo "== passed only on a second run (flaky: fix them):"
    sed 's/^/   /' "$record"
  fi
  rm -f "$record" "$pipewire_log"
}
trap report EXIT

# CTest lists a test program's tests when it runs (and writes that list into
# the build folder); list them once, before two runs would both write it.
"$here/with-test-services.sh" ctest --test-dir "$build" -N >/dev/null

# The PipeWire pass is small and mostly waits on its live decoders' turns: two
# job slots, beside the PulseAudio pass's own. Its output follows the other's.
echo "== sound-server tests on PipeWire, beside the next pass (output below)"
QUILLMERE_TEST_JOBS=2 QUILLMERE_TEST_SOUND_SERVER=pipewire "$here/with-test-services.sh" \
  "$here/run-tests.sh" --pass "$build" "$record" -L sound-server >"$pipewire_log" 2>&1 &
pipewire_pass=$!

echo "== tests on PulseAudio"
status=0
QUILLMERE_TEST_JOBS=$jobs QUILLMERE_TEST_SOUND_SERVER=pulseaudio "$here/with-test-services.sh" \
  "$here/run-tests.sh" --pass "$build" "$record" || status=$?

pipewire_status=0
wait "$pipewire_pass" || pipewire_status=$?
echo "== sound-server tests on PipeWire"
cat "$pipewire_log"
[ "$status" -eq 0 ] && [ "$pipewire_status" -eq 0 ]
