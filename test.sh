#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test with CTest (scripts/run-tests.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
scripts/check-format.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec scripts/run-tests.sh build
