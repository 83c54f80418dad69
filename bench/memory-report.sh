#!/usr/bin/env bash
# Peak resident memory of loomwick-cli converting one 200 MB text file. Pages are streamed to
# disk, so the figure must stay far below the file's size (target: under 64 MB).
#
#   bench/memory-report.sh [LOOMWICK_CLI] [MEGABYTES]
#
# Without LOOMWICK_CLI the release build is made first. Needs /usr/bin/time (Debian: time) and
# sqlite3. Prints the figures; exits 1 when the peak is over the target.
set -euo pipefail
cd "$(dirname "$0")/.."
target_mb=64
megabytes=${2:-200}
cli=${1:-}
if [[ -z $cli ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target loomwick-cli >/dev/null
  cli=build/release/bin/loomwick-cli
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
# Lines of about 80 bytes with a few characters the rules rewrite.
awk -v bytes=$((megabytes * 1024 * 1024)) 'BEGIN {
  for (i = 1; total < bytes; i++) {
    line = "line " i " & some *bold* words, then enough text to fill a line of a page\r\n"
    printf "%s", line; total += length(line)
  }
}' >"$work/in/big.txt"
sqlite3 "$work/rules.mdb" <store/schema.sql
sqlite3 "$work/rules.mdb" "
  INSERT INTO GlobalDefs VALUES ('EndofLine', '<P>'), ('Header', '<HTML>'), ('Footer', '</HTML>'),
    ('IndexPageName', 'index.html');
  INSERT INTO FileTypes VALUES ('TXT', 'text', 1, '', '<BODY>', '</BODY>', 'TEXT');
  INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);
  INSERT INTO Constraints VALUES ('TXT', 3, '*', '*', '<B>', '</B>', 1);"

/usr/bin/time -v "$cli" --rules "$work/rules.mdb" --quiet "$work/in,$work/out" 2>"$work/time"
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time")
elapsed=$(awk '/Elapsed \(wall clock\)/ { print $NF }' "$work/time")
input_mb=$(($(stat -c %s "$work/in/big.txt") / 1048576))
page_mb=$(($(stat -c %s "$work/out/lwbig.htm") / 1048576))
peak_mb=$(awk -v kb="$peak_kb" 'BEGIN { printf "%.1f", kb / 1024 }')

echo "loomwick-cli memory report"
echo "  input file:        ${input_mb} MB"
echo "  page written:      ${page_mb} MB"
echo "  wall clock:        ${elapsed}"
echo "  peak resident set: ${peak_mb} MB (target: under ${target_mb} MB)"
if ((peak_kb >= target_mb * 1024)); then
  echo "  OVER TARGET"
  exit 1
fi
