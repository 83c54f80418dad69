#!/usr/bin/env bash
# The cost of a tree: the same 2,000 files converted flat (Subfolders=skip) and spread over about
# 200 folders up to 6 levels deep (Subfolders=mirror), in the same interleaved rounds, and the
# peak memory of the tree run.
#   bench/tree.sh [LOOMWICK_CLI] [ROUNDS]
# Targets: the tree run at most 1.15 x the flat run (median of the per-round ratios); its peak
# resident memory at most 32 MB + 200 bytes per input file. Without LOOMWICK_CLI the release
# build is made first. Needs python3, sqlite3 and /usr/bin/time. Exits 1 when a target is missed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-}
rounds=${2:-7}
if [[ -z $cli ]]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release \
    --target loomwick-cli >/dev/null)
  cli=$root/build/release/bin/loomwick-cli
fi
cli=$(realpath "$cli")
work=$(mktemp -d "${TMPDIR:-/tmp}/loomwick-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
files=2000
python3 "$here/make-corpus.py" "$work/flat" --files "$files" --rules-dir "$work/rules" 2>/dev/null
python3 "$here/make-corpus.py" "$work/tree" --files "$files" --shape tree 2>/dev/null
cat "$root/store/schema.sql" "$work/rules/RULES.sql" | sqlite3 -bail "$work/rules.mdb"
bytes=$(du -sb "$work/flat" | cut -f1)
tab=$'\t'
lw="'$cli' --jobs 1 --rules '$work/rules.mdb'"
{
  echo "flat${tab}flat folder${tab}$files${tab}$bytes${tab}rm -rf '$work/o-flat'${tab}$lw -- '$work/flat,$work/o-flat'"
  echo "tree${tab}tree, mirrored${tab}$files${tab}$bytes${tab}rm -rf '$work/o-tree'${tab}$lw --set Subfolders=mirror -- '$work/tree,$work/o-tree'"
} >"$work/commands"
echo "== $rounds interleaved rounds after a warm-up, one job, page cache warm"
python3 "$here/interleave.py" "$rounds" flat <"$work/commands" 2>/dev/null | tee "$work/table"
ratio=$(awk -F'|' '/tree, mirrored/ { print $(NF - 1) }' "$work/table" | tr -d ' ')
rm -rf "$work/o-tree"
/usr/bin/time -f %M -o "$work/rss" "$cli" --rules "$work/rules.mdb" --set Subfolders=mirror \
  -- "$work/tree,$work/o-tree" 2>/dev/null
kb=$(cat "$work/rss")
limit_kb=$(((32 * 1024 * 1024 + 200 * files) / 1024))
echo "== peak memory of the tree run: $kb kB (target: at most $limit_kb kB)"
status=0
awk -v r="$ratio" 'BEGIN { exit !(r != "" && r <= 1.15) }' ||
  { echo "tree run costs ${ratio} x the flat run: over 1.15"; status=1; }
((kb <= limit_kb)) || { echo "peak memory over target"; status=1; }
exit $status
