#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format (with the repository's .clang-format)
# makes of it, and names each such file. Without arguments it checks every C++ source git tracks.
#   scripts/check-format.sh [FILE...]
# To fix a file: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null ||
  { echo "check-format: needs clang-format (Debian: clang-format)" >&2; exit 2; }
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
fi
drifted=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || drifted+=("$file")
done
if ((${#drifted[@]})); then
  echo "check-format: ${#drifted[@]} of ${#files[@]} files are not formatted (clang-format -i FILE):" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
