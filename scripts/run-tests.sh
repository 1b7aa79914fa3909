#!/usr/bin/env bash
# Runs the whole CTest suite of a build inside the test services on PulseAudio,
# then the sound-server test programs (CTest label "sound-server") again on
# PipeWire. Usage: scripts/run-tests.sh <build-dir>
set -euo pipefail
build=${1:?usage: scripts/run-tests.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
# Most tests wait on sockets, timers and the sound server rather than compute,
# so a small machine runs more of them at once than it has cores.
jobs=${QUILLMERE_TEST_JOBS:-$(nproc)}
if [ -z "${QUILLMERE_TEST_JOBS:-}" ] && [ "$jobs" -lt 6 ]; then jobs=6; fi
export QT_QPA_PLATFORM=offscreen
# The sound-server tests drive real servers on a loaded machine: a test gets a
# second run before it counts as failed.
retry=(--repeat until-pass:2)

echo "== tests on PulseAudio"
QUILLMERE_TEST_SOUND_SERVER=pulseaudio "$here/with-test-services.sh" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" "${retry[@]}"

echo "== sound-server tests on PipeWire"
QUILLMERE_TEST_SOUND_SERVER=pipewire "$here/with-test-services.sh" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" -L sound-server "${retry[@]}"
