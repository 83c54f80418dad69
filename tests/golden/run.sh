#!/usr/bin/env bash
# Runs one golden case through loomwick-cli and compares what it writes, byte for byte, with the
# case's expected results; with --regen it writes those results instead (see README.md).
#   run.sh [--regen] CASE_FOLDER LOOMWICK_CLI SQLITE3 SCHEMA_SQL
set -u
regen=0
if [[ ${1:-} == --regen ]]; then
  regen=1
  shift
fi
case_dir=$(cd "$1" && pwd) cli=$(realpath "$2") sqlite=$3 schema=$4
name=$(basename "$case_dir")
work=$(mktemp -d "${TMPDIR:-/tmp}/loomwick-golden.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tables come from the one schema, the rows from the case; run from the case's folder, so
# that rules.sql may .read files beside it. Rules kept as TOML text are imported by the CLI, or
# given to the run as they are under the database's name (a case holding rules-as-is).
if [[ -f $case_dir/rules.toml && -f $case_dir/rules-as-is ]]; then
  cp "$case_dir/rules.toml" "$work/rules.mdb"
elif [[ -f $case_dir/rules.toml ]]; then
  "$cli" --import-rules "$case_dir/rules.toml" "$work/rules.mdb" >/dev/null 2>&1 ||
    { echo "$name: rules.toml does not import"; exit 1; }
else
  (cd "$case_dir" && cat "$schema" rules.sql | "$sqlite" -bail "$work/rules.mdb") ||
    { echo "$name: rules.sql does not load"; exit 1; }
fi
mkdir "$work/input"
# Links inside the input stay links (a case may hold a link to a folder, or a loop); every input
# gets the same date, which a page may show.
if [[ -d $case_dir/input ]]; then cp -R "$case_dir/input/." "$work/input/"; fi
find "$work/input" -exec touch -h -d '2024-05-01 12:00:00' {} +
extra=()
if [[ -f $case_dir/args ]]; then mapfile -t extra <"$case_dir/args"; fi
# A case about a second run (an --incremental re-run) first runs with the arguments of args-first.
first=()
if [[ -f $case_dir/args-first ]]; then
  mapfile -t first <"$case_dir/args-first"
  # A file changed just now may change again within the same clock tick, so a re-run never takes
  # its page as it is: the inputs are made older than that, and their change times, which no tool
  # sets back, are left to age past the tick.
  find "$work/input" -exec touch -h -d '2000-01-01 00:00:00' {} +
  sleep 0.1
fi
# The folders come as the session text, unless the case gives them with --input and --output, or
# runs no session (--export-rules, which takes the database itself).
session=(input,out)
rules=(--rules rules.mdb)
for arg in "${extra[@]}"; do
  [[ $arg == --input ]] && session=()
  [[ $arg == --export-rules ]] && session=() rules=()
done

# run JOBS: runs the case in the work folder, so that messages name short relative paths.
run() {
  rm -rf "$work/out"
  if [[ -f $case_dir/args-first ]]; then
    (cd "$work" && "$cli" --rules rules.mdb --jobs "$1" "${first[@]}" "${session[@]}" \
      >/dev/null 2>&1)
  fi
  (cd "$work" && "$cli" "${rules[@]}" --jobs "$1" "${extra[@]}" "${session[@]}" \
    >"$work/stdout" 2>"$work/stderr")
  echo $? >"$work/status"
}

if ((regen)); then
  run 1
  rm -rf "$case_dir/expected"
  if [[ -d $work/out ]]; then cp -R "$work/out" "$case_dir/expected"; fi
  rm -f "$case_dir/expected/.loomwick.manifest"
  cp "$work/stderr" "$case_dir/expected-stderr"
  cp "$work/status" "$case_dir/expected-status"
  rm -f "$case_dir/expected-stdout"
  if [[ -s $work/stdout ]]; then cp "$work/stdout" "$case_dir/expected-stdout"; fi
  echo "$name: expected results written; review them with git diff"
  exit 0
fi

failures=0
# The output must not depend on how many files are converted at the same time.
for jobs in 1 3; do
  run "$jobs"
  if [[ -d $case_dir/expected || -e $work/out ]]; then
    # The manifest holds the times the files were written at.
    diff -r --no-dereference -x .loomwick.manifest "$case_dir/expected" "$work/out" \
      >"$work/diff" 2>&1 || {
      echo "$name (--jobs $jobs): output folder differs:"
      head -c 4000 "$work/diff"
      failures=$((failures + 1))
    }
  fi
  # Standard output is empty but for cases that expect some (a preview).
  for part in stderr status stdout; do
    expected=$case_dir/expected-$part
    [[ $part != stdout || -f $expected ]] || expected=/dev/null
    cmp -s "$expected" "$work/$part" || {
      echo "$name (--jobs $jobs): $part differs:"
      diff "$expected" "$work/$part" | head -c 4000
      failures=$((failures + 1))
    }
  done
done
if ((failures)); then exit 1; fi
echo "$name: passed"
