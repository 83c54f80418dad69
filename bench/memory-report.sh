#!/usr/bin/env bash
# Peak resident memory of loomwick-cli on big inputs. Pages are streamed to disk and the messages
# of files converted ahead are bounded, so the figures must stay far below the inputs' size:
#   1. one 200 MB text file under the usual rules (target: at most 32 MB);
#   2. 1 GB of text in two files under a rule of unknown Type, which gives one "Error condition"
#      per line (all of them shown: --all-messages), converted under the default --jobs: the
#      second file's messages wait while the first is finished (target: at most 32 MB);
#   3. a folder of 100,000 files of one short line each: what is held per input file (the listing,
#      page names, titles, outcomes), as the growth of the peak over a run on 1,000 such files,
#      per file added (target: the peak at most 32 MB + 200 bytes per input file).
#
#   bench/memory-report.sh [LOOMWICK_CLI] [MEGABYTES] [MESSAGE_MEGABYTES] [SMALL_FILES]
#
# A size or count of 0 leaves its case out, to look at one case at a time.
#
# Without LOOMWICK_CLI the release build is made first. Needs /usr/bin/time (Debian: time) and
# sqlite3. Prints the figures; exits 1 when a peak is over the target.
set -euo pipefail
cd "$(dirname "$0")/.."
target_mb=32
per_file_target=200
megabytes=${2:-200}
message_megabytes=${3:-1024}
small_files=${4:-100000}
cli=${1:-}
if [[ -z $cli ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target loomwick-cli >/dev/null
  cli=build/release/bin/loomwick-cli
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_text FILE MEGABYTES: lines of about 80 bytes with a few characters the rules rewrite.
make_text() {
  awk -v bytes=$(($2 * 1024 * 1024)) 'BEGIN {
    for (i = 1; total < bytes; i++) {
      line = "line " i " & some *bold* words, then enough text to fill a line of a page\r\n"
      printf "%s", line; total += length(line)
    }
  }' >"$1"
}

# make_rules FILE SQL: the schema, the default settings and the given rows.
make_rules() {
  sqlite3 "$1" <store/schema.sql
  sqlite3 "$1" "
    INSERT INTO GlobalDefs VALUES ('EndofLine', '<P>'), ('Header', '<HTML>'),
      ('Footer', '</HTML>'), ('IndexPageName', 'index.html');
    $2"
}

over=0
# measure LABEL IN RULES [CLI OPTIONS...]: runs the CLI and prints its peak and time.
measure() {
  local label=$1 in=$2 rules=$3
  shift 3
  rm -rf "$work/out"
  /usr/bin/time -v -o "$work/time" "$cli" --rules "$rules" --quiet "$@" "$in,$work/out" \
    2>/dev/null || true
  local peak_kb elapsed input_mb
  peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time")
  elapsed=$(awk '/Elapsed \(wall clock\)/ { print $NF }' "$work/time")
  input_mb=$(($(du -sb "$in" | cut -f1) / 1048576))
  echo "  $label"
  echo "    input:             ${input_mb} MB in $(ls "$in" | wc -l) file(s)"
  echo "    wall clock:        ${elapsed}"
  echo "    peak resident set: $(awk -v kb="$peak_kb" 'BEGIN { printf "%.1f", kb / 1024 }') MB" \
    "(target: at most $(awk -v kb="${limit_kb:-$((target_mb * 1024))}" 'BEGIN { printf "%.1f", kb / 1024 }') MB)"
  last_peak_kb=$peak_kb
  if ((${limit_kb:-target_mb * 1024} < peak_kb)); then
    echo "    OVER TARGET"
    over=1
  fi
}

echo "loomwick-cli memory report"

make_rules "$work/rules.mdb" "
  INSERT INTO FileTypes VALUES ('TXT', 'text', 1, '', '<BODY>', '</BODY>', 'TEXT');
  INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);
  INSERT INTO Constraints VALUES ('TXT', 3, '*', '*', '<B>', '</B>', 1);"
if ((megabytes > 0)); then
  mkdir "$work/in"
  make_text "$work/in/big.txt" "$megabytes"
  measure "one big file" "$work/in" "$work/rules.mdb"
  rm -rf "$work/in"
fi

if ((message_megabytes > 0)); then
  mkdir "$work/messages"
  make_text "$work/messages/big1.txt" $((message_megabytes / 2))
  make_text "$work/messages/big2.txt" $((message_megabytes - message_megabytes / 2))
  make_rules "$work/unknown.mdb" "INSERT INTO Constraints VALUES ('GEN', 9, 'a', 'b', ' ', ' ', 1);"
  measure "a message per line, default --jobs" "$work/messages" "$work/unknown.mdb" --all-messages
  rm -rf "$work/messages"
fi

# make_small DIR COUNT: COUNT files of one short line each.
make_small() {
  mkdir "$1"
  (cd "$1" && awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) {
    f = sprintf("n%06d.txt", i); printf "Note %d & more\r\n", i > f; close(f) } }')
}
if ((small_files > 1000)); then
  make_small "$work/small-base" 1000
  limit_kb=$((target_mb * 1024 + 1000 * per_file_target / 1024))
  measure "1,000 small files" "$work/small-base" "$work/rules.mdb"
  base_kb=$last_peak_kb
  make_small "$work/small" "$small_files"
  limit_kb=$((target_mb * 1024 + small_files * per_file_target / 1024))
  measure "$small_files small files" "$work/small" "$work/rules.mdb"
  held=$(awk -v a="$base_kb" -v b="$last_peak_kb" -v n="$small_files" 'BEGIN {
    printf "%.0f", (b - a) * 1024 / (n - 1000) }')
  echo "    held per input file: $held bytes (peak growth over 1,000 files; target: at most" \
    "$per_file_target)"
  if ((held > per_file_target)); then
    echo "    OVER TARGET"
    over=1
  fi
fi

exit "$over"
