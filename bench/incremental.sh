#!/usr/bin/env bash
# Incremental re-runs against a full run and against cp -r of the same folder, on the benchmark
# corpus (make-corpus.py) under the benchmark rules:
#   1. a full run into an empty folder;
#   2. an --incremental re-run when nothing changed;
#   3. an --incremental re-run after one input file changed.
#
#   bench/incremental.sh [LOOMWICK_CLI] [FILES] [ROUNDS]
#
# Without LOOMWICK_CLI the release build is made first. The four run in turn in every round (15 by
# default), so that load from elsewhere falls on all alike. Prints the median seconds of each and
# the median over the rounds of its time against the same round's cp -r; exits 1 when a re-run's
# output differs from a full run's, or when a re-run that changed nothing touched any file.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-} files=${2:-2000} rounds=${3:-15}
if [[ -z $cli ]]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build --preset release --target loomwick-cli >/dev/null
  cli=$root/build/release/bin/loomwick-cli
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-corpus.py" --rules-only --rules-dir "$work/rules" 2>/dev/null
cat "$root/store/schema.sql" "$work/rules/RULES.sql" | sqlite3 -bail "$work/rules.mdb"
python3 "$here/make-corpus.py" "$work/in" --files "$files" >/dev/null
# Inputs edited a while ago, as a real folder's are: an input changed within the last 2 s is
# always converted again.
find "$work/in" -type f -exec touch -d '1 hour ago' {} +

seconds() { # seconds COMMAND...: wall-clock time of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e6 }'; }
run() { "$cli" --quiet --rules "$work/rules.mdb" "$@"; }

# Every file of the folder with its inode and modification time: what a rewrite would change.
snapshot() { find "$1" -mindepth 1 -printf '%f %i %T@\n' | sort; }

declare -A times=()
untouched=yes
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/copy" "$work/full"
  times[cp]+="$(seconds cp -r "$work/in" "$work/copy") "
  times[full]+="$(seconds run --incremental "$work/in,$work/full") "
  before=$(snapshot "$work/full")
  times[same]+="$(seconds run --incremental "$work/in,$work/full") "
  [[ $(snapshot "$work/full") == "$before" ]] || untouched=no
  victim=$(ls "$work/in" | sed -n "$((r % files + 1))p")
  printf 'changed in round %d\r\n' "$r" >>"$work/in/$victim"
  touch -d '30 minutes ago' "$work/in/$victim"
  times[one]+="$(seconds run --incremental "$work/in,$work/full") "
done
rm -rf "$work/check"
run "$work/in,$work/check"
status=0
diff -r -q -x .loomwick.manifest "$work/full" "$work/check" >/dev/null ||
  { echo "OUTPUT DIFFERS from a full run"; status=1; }
[[ $untouched == yes ]] || { echo "A RE-RUN THAT CHANGED NOTHING REWROTE A FILE"; status=1; }

# The median over the rounds of each round's time against that round's cp -r.
ratio() {
  paste <(tr ' ' '\n' <<<"${times[$1]}" | grep .) <(tr ' ' '\n' <<<"${times[cp]}" | grep .) |
    awk '{ print $1 / $2 }' | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] }'
}
echo "loomwick-cli incremental re-runs ($files files, median of $rounds interleaved rounds)"
for what in cp full same one; do
  label=$(case $what in
    cp) echo "cp -r of the input folder" ;;
    full) echo "full run, empty output folder" ;;
    same) echo "--incremental, nothing changed" ;;
    one) echo "--incremental, one file changed" ;;
  esac)
  m=$(tr ' ' '\n' <<<"${times[$what]}" | grep . | median)
  printf '  %-34s %8s s  %6s x cp -r\n' "$label" "$m" "$(ratio "$what")"
done
echo "  a re-run that changed nothing left every file as it was: $untouched"
exit "$status"
