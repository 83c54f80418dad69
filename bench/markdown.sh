#!/usr/bin/env bash
# Markdown pages against the per-file converters a user would otherwise script: Loomwick's whole
# run on a Markdown corpus (starter rules: MarkdownTypes, escaping, Autolink), a loop running
# cmark once per file, a loop running pandoc once per file, and cp -r of the same files, timed
# in interleaved rounds (bench/interleave.py), so that load from elsewhere hits all alike.
#
#   bench/markdown.sh [LOOMWICK_CLI] [FILES] [ROUNDS] [PANDOC_FILES]
#
# pandoc starts slowly (about a tenth of a second a file), so its loop runs on the first
# PANDOC_FILES files (default 200) and is scaled to the whole corpus in the ratio column it gets:
# its own row shows the time for those files alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cli=${1:-} files=${2:-2000} rounds=${3:-5} pandoc_files=${4:-200}
if [[ -z $cli ]]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build --preset release --target loomwick-cli >/dev/null
  cli=$root/build/release/bin/loomwick-cli
fi
for tool in cmark pandoc python3; do
  command -v "$tool" >/dev/null || { echo "bench/markdown.sh needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make-corpus.py" "$work/md" --markdown --files "$files" >&2
mkdir "$work/few"
mapfile -t all < <(printf '%s\n' "$work"/md/*.md)
cp -t "$work/few" "${all[@]:0:pandoc_files}"
"$cli" --init-rules "$work/rules.mdb" --starter >/dev/null
bytes=$(cat "$work"/md/*.md | wc -c)
few_bytes=$(cat "$work"/few/*.md | wc -c)

# id, label, files, bytes, prepare, command (tab separated)
{
  printf 'lw\tloomwick-cli (whole run)\t%s\t%s\trm -rf %s/out\t%s --rules %s/rules.mdb %s/md,%s/out\n' \
    "$files" "$bytes" "$work" "$cli" "$work" "$work" "$work"
  printf 'cmark\tcmark, once per file\t%s\t%s\trm -rf %s/cm; mkdir %s/cm\tfor f in %s/md/*.md; do cmark --unsafe "$f" >%s/cm/"${f##*/}".html; done\n' \
    "$files" "$bytes" "$work" "$work" "$work" "$work"
  printf 'pandoc\tpandoc, once per file (first %s)\t%s\t%s\trm -rf %s/pd; mkdir %s/pd\tfor f in %s/few/*.md; do pandoc -f gfm -t html "$f" -o %s/pd/"${f##*/}".html; done\n' \
    "$pandoc_files" "$pandoc_files" "$few_bytes" "$work" "$work" "$work" "$work"
  printf 'cp\tcp -r\t%s\t%s\trm -rf %s/copy\tcp -r %s/md %s/copy\n' \
    "$files" "$bytes" "$work" "$work" "$work"
} >"$work/commands"

echo "Markdown pages: $files files, $((bytes / 1000)) kB; pandoc on $pandoc_files of them"
python3 "$here/interleave.py" "$rounds" lw <"$work/commands" 2>/dev/null | tee "$work/table"
# pandoc's time per file, scaled to the whole corpus, against the whole run.
python3 - "$work/table" "$files" "$pandoc_files" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) > 4 and cells[3].replace(".", "").isdigit():
        rows[cells[0].split(",")[0].split(" ")[0]] = float(cells[3])
files, few = int(sys.argv[2]), int(sys.argv[3])
lw = rows["loomwick-cli"]
print("loomwick-cli against cmark once per file: %.0fx faster" % (rows["cmark"] / lw))
print("loomwick-cli against pandoc once per file, scaled to %d files: %.0fx faster"
      % (files, rows["pandoc"] * files / few / lw))
print("loomwick-cli against cp -r: %.2fx the time" % (lw / rows["cp"]))
PY
