#!/usr/bin/env bash
# Callgrind instruction counts of a whole loomwick-cli run on a 200-file sub-corpus (every
# (N/200)-th file of the corpus), per input byte, beside mawk doing the pages of the same files.
# Instruction counts do not depend on the machine's load, so they show a change of the hot path
# where timings on a shared machine cannot.
#
#   bench/callgrind.sh LOOMWICK_CLI CORPUS_DIR RULES_DIR [--out FILE]
#
# RULES_DIR is what make-corpus.py --rules-only --rules-dir writes. With --out FILE the
# callgrind profile of the Loomwick run is kept there (callgrind_annotate FILE).
# Needs valgrind, sqlite3 and mawk.
set -euo pipefail
export LC_ALL=C
(($# >= 3)) || { echo "usage: bench/callgrind.sh LOOMWICK_CLI CORPUS_DIR RULES_DIR [--out FILE]" >&2; exit 2; }
cli=$1 corpus=$(cd "$2" && pwd) rules=$(cd "$3" && pwd) profile=/dev/null
[[ ${4:-} == --out ]] && profile=${5:?--out needs a file}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/loomwick-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat "$root/store/schema.sql" "$rules/RULES.sql" | sqlite3 -bail "$work/rules.mdb"
mapfile -t inputs < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | sort)
files=${#inputs[@]}
((files > 0)) || { echo "bench/callgrind.sh: no input files in $corpus" >&2; exit 1; }
mkdir "$work/sub"
step=$(((files + 199) / 200))
for ((i = 0; i < files; i += step)); do ln -s "$corpus/${inputs[i]}" "$work/sub/${inputs[i]}"; done
sub_files=$(find "$work/sub" -maxdepth 1 -type l | wc -l)
sub_bytes=$(cat "$work"/sub/* | wc -c)

instructions() { awk '/Collected :/ { print $NF }' "$1"; }
valgrind --tool=callgrind --callgrind-out-file="$profile" "$cli" --quiet --rules "$work/rules.mdb" \
  --jobs 1 -- "$work/sub,$work/cg-out" 2>"$work/cg.log"
lw_ir=$(instructions "$work/cg.log")
mkdir "$work/cg-mawk"
(cd "$work/sub" && valgrind --tool=callgrind --callgrind-out-file=/dev/null mawk -v OUT="$work/cg-mawk/" \
  -f "$rules/RULES.awk" * >/dev/null 2>"$work/cg-mawk.log")
mawk_ir=$(instructions "$work/cg-mawk.log")
echo "sub-corpus: $sub_files files, $sub_bytes bytes"
awk -v lw="$lw_ir" -v mk="$mawk_ir" -v b="$sub_bytes" 'BEGIN {
  printf "loomwick-cli (whole run, --jobs 1): %.0f instructions, %.1f per input byte\n", lw, lw / b
  printf "mawk RULES.awk (pages only, one process): %.0f instructions, %.1f per input byte\n", mk, mk / b
}'
