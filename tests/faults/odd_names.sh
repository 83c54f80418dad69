#!/usr/bin/env bash
# Input file names that hold bytes with a meaning in a link:  odd_names.sh CASE LOOMWICK_CLI SQLITE3
source "$(dirname "$0")/lib.sh"

# Every link of the index page must lead to a page of the output folder, whatever the file
# names hold: a fragment or query mark, a percent sign, a quote, control bytes.
case_link_targets() {
  mkdir -p "$work/in"
  local names=('h#1.txt' 'a?b.txt' '%41.txt' 'q"x.txt' $'tab\tx.txt' $'nl\nx.txt' $'cr\rx.txt'
    $'del\x7fx.txt' 'plain.txt')
  local name
  for name in "${names[@]}"; do printf 'Title of %s\r\n' "$name" >"$work/in/$name"; done
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('TXT', 'text', 1, '', '', '', 'TEXT');" \
    "INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '');"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  local index=$work/out/index.html links=0 target decoded
  [[ -f $index ]] || { fail "no index page"; return; }
  # One link per line: no byte of a name may split a link line.
  while IFS= read -r target; do
    links=$((links + 1))
    [[ $(printf '%s' "$target" | LC_ALL=C tr -d '\001-\037\177"#?') == "$target" ]] ||
      fail "unencoded byte in HREF '$target'"
    decoded=$(printf '%bx' "${target//%/\\x}")
    decoded=${decoded%x}
    [[ -f "$work/out/$decoded" ]] || fail "HREF '$target' leads to no page (decoded '$decoded')"
  done < <(grep -a -o 'HREF="[^"]*"' "$index" | sed 's/^HREF="//; s/"$//')
  ((links == ${#names[@]})) || fail "$links links in the index, expected ${#names[@]}"
  # The pages keep their names: "lw" and the bytes of the name as they are.
  [[ -f "$work/out/lwh#1.htm" && -f "$work/out/lw%41.htm" ]] ||
    fail "page names changed: $(visible_files "$work/out" | tr '\n' ' ')"
}

"case_$case_name"
finish
