#!/usr/bin/env bash
# Fails when a library under src/ includes a header of a library that builds
# after it. The order is QUILLMERE_FOLDERS in the top-level CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t order < <(sed -n '/^set(QUILLMERE_FOLDERS/,/)/p' CMakeLists.txt |
  sed 's/set(QUILLMERE_FOLDERS//; s/)//' | tr -s ' \t' '\n' | sed '/^$/d')
if [ ${#order[@]} -eq 0 ]; then
  echo "layering: no QUILLMERE_FOLDERS list in CMakeLists.txt" >&2
  exit 1
fi
declare -A rank
for i in "${!order[@]}"; do rank[${order[i]}]=$i; done
bad=0
for folder in "${order[@]}"; do
  [ -d "src/$folder" ] || continue
  # Every quoted include that names a folder of ours: file:line:folder.
  while IFS=: read -r file line used; do
    if [ -n "${rank[$used]:-}" ] && [ "${rank[$used]}" -gt "${rank[$folder]}" ]; then
      echo "layering: $file:$line: $folder includes $used, which builds after it" >&2
      bad=1
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' "src/$folder" |
    sed -E 's/^([^:]*):([0-9]+):.*"([a-z]+)\/$/\1:\2:\3/')
done
exit $bad
