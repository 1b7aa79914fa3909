#!/usr/bin/env bash
# Fails when a C++ file the repository knows differs from .clang-format's style.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl')
else
  mapfile -t files < <(find src tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.inl' 2>/dev/null)
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format per core; it names the files that differ.
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 >/dev/null |
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "$bad" | sed 's/^/format: /;s/$/ differs from .clang-format (run scripts\/check-format.sh --fix)/' >&2
  exit 1
fi
