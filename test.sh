#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
scripts/check-format.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
exec scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
