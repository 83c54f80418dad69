#!/usr/bin/env bash
# Fault cases of a tree read with Subfolders=mirror, end to end through loomwick-cli:
#   trees.sh CASE LOOMWICK_CLI SQLITE3
# Whatever the tree holds, a run must end, say what it left out and where, and convert the rest.
source "$(dirname "$0")/lib.sh"

tree_rules=(
  "INSERT INTO GlobalDefs VALUES ('Subfolders', 'mirror'), ('PageNames', 'full');"
  "INSERT INTO FileTypes VALUES ('TXT', 'text', 1, '', '<BODY>', '</BODY>', 'TEXT');"
  "INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '');"
)

# pages_in OUT: the pages below OUT, paths relative to it, sorted, on one line.
pages_in() { (cd "$1" && find . -name '*.html' ! -name index.html | sed 's|^\./||' | LC_ALL=C sort |
  tr '\n' ' '); }

# Links to folders that lead back up the tree, to themselves and round in a ring, and links to
# files that lead to each other: none is followed into a loop.
case_link_loop() {
  make_rules "$work/rules.mdb" "${tree_rules[@]}"
  mkdir -p "$work/in/a/b" "$work/in/ring1" "$work/in/ring2"
  printf 'Top\n' >"$work/in/top.txt"
  printf 'Deep\n' >"$work/in/a/b/deep.txt"
  ln -s ../.. "$work/in/a/b/up"
  ln -s . "$work/in/a/self"
  ln -s ../ring2 "$work/in/ring1/next"
  ln -s ../ring1 "$work/in/ring2/next"
  ln -s y.txt "$work/in/x.txt"
  ln -s x.txt "$work/in/y.txt"
  run_cli 0 --rules "$work/rules.mdb" "$work/in,$work/out"
  contains "$err" "4 links to a folder in '$work/in/' were not followed"
  contains "$err" "2 files converted into 2 pages"
  local pages
  pages=$(pages_in "$work/out")
  [[ $pages == "a/b/deep.txt.html top.txt.html " ]] || fail "pages: $pages"
}

# A subfolder the run may not list is an error naming it; the rest of the tree is converted.
# Root reads any folder, so the run is started without the capabilities that let it.
case_unreadable_subfolder() {
  make_rules "$work/rules.mdb" "${tree_rules[@]}"
  mkdir -p "$work/in/locked/inner" "$work/in/open"
  printf 'Top\n' >"$work/in/top.txt"
  printf 'Hidden away\n' >"$work/in/locked/inner/b.txt"
  printf 'Open\n' >"$work/in/open/c.txt"
  chmod 000 "$work/in/locked"
  cleanups+=("chmod 755 '$work/in/locked'")
  local drop=(setpriv --inh-caps=-dac_override,-dac_read_search
    --bounding-set=-dac_override,-dac_read_search)
  "${drop[@]}" true 2>/dev/null || skip "cannot drop the capabilities that let root read any folder"
  "${drop[@]}" ls "$work/in/locked" >/dev/null 2>&1 && skip "the locked folder can still be read"
  cli_wrapper=("${drop[@]}")
  run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/out"
  cli_wrapper=()
  contains "$err" "cannot list input folder '$work/in/locked/': Permission denied"
  contains "$err" "2 files converted into 2 pages"
  local pages
  pages=$(pages_in "$work/out")
  [[ $pages == "open/c.txt.html top.txt.html " ]] || fail "pages: $pages"
  [[ -f $work/out/open/index.html ]] || fail "no index page for the readable subfolder"
}

# An output folder several levels inside the input tree is not read, on the first run or on
# the next, which would otherwise find the pages of the first.
case_output_deep_inside() {
  make_rules "$work/rules.mdb" "${tree_rules[@]}"
  mkdir -p "$work/in/a/b/c"
  printf 'Top\n' >"$work/in/top.txt"
  printf 'Beside\n' >"$work/in/a/b/beside.txt"
  local out=$work/in/a/b/c/site pages
  run_cli 0 --rules "$work/rules.mdb" "$work/in,$out"
  contains "$err" "2 files converted into 2 pages"
  run_cli 0 --rules "$work/rules.mdb" "$work/in,$out"
  contains "$err" "2 files converted into 2 pages"
  pages=$(pages_in "$out")
  [[ $pages == "a/b/beside.txt.html top.txt.html " ]] || fail "pages: $pages"
}

# A tree 200 levels deep: read to 64 levels, with a warning naming the folder where it stops.
case_depth_200() {
  make_rules "$work/rules.mdb" "${tree_rules[@]}"
  local folder=$work/in level limit=""
  for ((level = 0; level <= 200; level++)); do
    mkdir -p "$folder"
    printf 'Level %d\n' "$level" >"$folder/f.txt"
    ((level == 64)) && limit=$folder/
    folder=$folder/d
  done
  run_cli 0 --rules "$work/rules.mdb" "$work/in,$work/out"
  contains "$err" "the folders in '$limit' were not read: they lie more than 64 levels deep"
  contains "$err" "65 files converted into 65 pages"
  local deepest=$work/out$(printf '/d%.0s' {1..64})
  [[ -f $deepest/f.txt.html && -f $deepest/index.html ]] || fail "no page at level 64"
  [[ ! -e $deepest/d ]] || fail "a folder below level 64 was made"
}

"case_$case_name"
finish
