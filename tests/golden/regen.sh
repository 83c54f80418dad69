#!/usr/bin/env bash
# Rewrites the expected results of golden cases after a deliberate change of behaviour, with the
# loomwick-cli of the ci build (built first). Review the result with git diff before committing.
#   tests/golden/regen.sh CASE...
set -euo pipefail
if (($# == 0)); then
  echo "usage: tests/golden/regen.sh CASE...   (cases: $(cd "$(dirname "$0")" && ls -d */ | tr -d / | tr '\n' ' '))" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${LOOMWICK_BUILD_DIR:-$top/build/ci}
[[ -f $build/CMakeCache.txt ]] || cmake --preset ci -S "$top" >/dev/null
cmake --build "$build" --target loomwick-cli >/dev/null
for case_name in "$@"; do
  case_name=${case_name%/}
  [[ -f $here/$case_name/rules.sql || -f $here/$case_name/rules.toml ]] ||
    { echo "no golden case '$case_name' in $here" >&2; exit 2; }
  bash "$here/run.sh" --regen "$here/$case_name" "$build/bin/loomwick-cli" sqlite3 \
    "$top/store/schema.sql"
done
