#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test with CTest (scripts/run-tests.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
scripts/check-format.sh
scripts/check-layering.sh
# A new build folder gets Ninja, which compiles programs' files while the
# libraries build (docs/build-time.md); a folder made before keeps its generator.
CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec scripts/run-tests.sh build
