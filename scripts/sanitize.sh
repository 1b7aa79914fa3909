#!/usr/bin/env bash
# Builds the program and the test programs with clang and a sanitizer, each
# kind in a build folder of its own, and runs the tests inside the test
# services. Not part of test.sh: a run takes far longer than the plain suite.
#
#   scripts/sanitize.sh [address|thread] [ctest arguments…]
#
#   address  AddressSanitizer with UndefinedBehaviorSanitizer, in build-asan
#            (the default)
#   thread   ThreadSanitizer, in build-tsan
#
# Without ctest arguments the whole suite runs as scripts/run-tests.sh runs it
# (PulseAudio, then the sound-server tests on PipeWire). With them, only ctest
# with those arguments runs, on PulseAudio: `scripts/sanitize.sh thread -R '^app\.'`.
# A finding fails its test; the report is in the test's output. What is meant
# or not ours is in scripts/asan-suppressions.txt, scripts/lsan-suppressions.txt
# and scripts/tsan-suppressions.txt.
# QUILLMERE_SANITIZE_JOBS (default 4) caps compile and test jobs; everything
# runs under nice.
#
# Clang, not GCC: GCC 12's -fsanitize=undefined turns the checks `null`,
# `nonnull-attribute` and `returns-nonnull-attribute` into code that is not a
# constant expression, and core/JsonFields.h's constexpr field tables stop
# compiling. A GCC build has to leave them out:
#   -fsanitize=address,undefined -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute
# Clang 14 fails on some of our files with -fsanitize=function, so that check
# is left out. ThreadSanitizer cannot see Qt's locks: see docs/sanitizers.md
# for how to read its reports.
set -euo pipefail

kind=${1:-address}
if [ $# -gt 0 ]; then shift; fi
case "$kind" in
  address)
    build=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
    ;;
  thread)
    build=build-tsan
    flags="-fsanitize=thread"
    ;;
  *) echo "sanitize: unknown kind '$kind' (address or thread)" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QUILLMERE_SANITIZE_JOBS:-4}

bash scripts/deps.sh

flags="$flags -fno-omit-frame-pointer"
nice cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DQUILLMERE_BUILD_BENCHMARKS=OFF -DQUILLMERE_BUILD_TOOLS=OFF -DQUILLMERE_TEST_TIMEOUT_FACTOR=3 >/dev/null
nice cmake --build "$build" -j"$jobs"

# AddressSanitizer and UndefinedBehaviorSanitizer stop at the first finding;
# ThreadSanitizer reports every race and fails the program as it ends.
export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:suppressions=$root/scripts/asan-suppressions.txt"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt"
export QUILLMERE_TEST_JOBS=$jobs

if [ $# -eq 0 ]; then
  exec nice scripts/run-tests.sh "$build"
fi
exec nice scripts/with-test-services.sh ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
