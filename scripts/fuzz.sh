#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers (in build/fuzzing), then runs one over its
# seeds and every input that failed before.
# Usage: scripts/fuzz.sh <target> [runs]   (runs: default 1000000)
# An input that fails is copied into fuzz/regressions/<target>/, which the
# normal test run replays: commit it with the fix.
#
# scripts/fuzz.sh --tsan <program> [seconds] builds the same libraries with
# the thread sanitizer instead (in build/tsan) and runs fuzz/<program>.cpp, a
# *_threads program, once; it fails on a data race or a wrong answer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

tsan=0
if [[ ${1:-} == --tsan ]]; then
  tsan=1
  shift
fi
target=${1:?usage: scripts/fuzz.sh [--tsan] <target> [runs | seconds]}

# clang and libFuzzer are in the one package list.
bash "$root/scripts/deps.sh"

if ((tsan)); then
  build="$root/build/tsan"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_FUZZ=ON -DQUILLMERE_FUZZ_TSAN=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$build" -j"${QUILLMERE_FUZZ_JOBS:-3}" --target "$target"
  # Any report fails the run; the process's own exit status is the check's.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$build/fuzz/$target" "${2:-2}"
  exit
fi

runs=${2:-1000000}
build="$root/build/fuzzing"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_FUZZ=ON -DQUILLMERE_FUZZ_TSAN=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"${QUILLMERE_FUZZ_JOBS:-3}" --target "$target"

seeds="$root/fuzz/corpus/$target"
regressions="$root/fuzz/regressions/$target"
work="$build/corpus/$target"         # what the fuzzer adds; the seeds stay as committed
artifacts="$build/artifacts/$target"
mkdir -p "$seeds" "$regressions" "$work" "$artifacts"

status=0
"$build/fuzz/$target" -max_len=65536 -timeout=2 -rss_limit_mb=2048 -runs="$runs" \
  -artifact_prefix="$artifacts/" "$work" "$seeds" "$regressions" || status=$?

shopt -s nullglob
for f in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
  cp "$f" "$regressions/"
  echo "fuzz: kept $(basename "$f") in fuzz/regressions/$target/"
done
exit $status
