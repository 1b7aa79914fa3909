#!/usr/bin/env bash
# Installs what is needed, builds, and starts Quillmere.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quillmere
exec build/src/quillmere "$@"
