#!/usr/bin/env bash
# Huge and odd inputs, generated here (never committed), converted through loomwick-cli and
# compared byte for byte with pages built independently by awk, printf and sed:
#   huge_inputs.sh CASE LOOMWICK_CLI SQLITE3
source "$(dirname "$0")/lib.sh"

# expect_page NAME EXPECTED_FILE: the page in $work/out must equal the expected bytes.
expect_page() {
  if ! cmp -s "$work/out/$1" "$2"; then
    fail "$1 differs from the expected page: $(cmp "$work/out/$1" "$2" 2>&1 | head -1)"
  fi
}
# expect_index LINE...: the index page's lines (CR LF added here).
expect_index() {
  printf '%s\r\n' "$@" >"$work/index.expected"
  cmp -s "$work/out/index.html" "$work/index.expected" ||
    fail "index page: $(head -c 600 "$work/out/index.html" | od -c | head -8)"
}

case_big_file() {
  # 20 MB in lines of mixed ends; the 200 MB run is bench/memory-report.sh's.
  make_rules "$work/rules.mdb" \
    "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);"
  mkdir -p "$work/in"
  awk -v input="$work/in/big.txt" -v page="$work/page.expected" 'BEGIN {
    ORS = ""
    print "<HTML>\r\n" > page
    for (i = 1; i <= 300000; i++) {
      text = "  line " i " & text & more text to make a long enough line, " (i * 7919) % 10007
      end = (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r"
      print text end > input
      gsub(/&/, "\\&amp;", text); sub(/^ +/, "", text)
      print text "<P>\r\n" > page
    }
    print "</HTML>\r\n" > page
  }'
  note "input of $(stat -c %s "$work/in/big.txt") bytes"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  expect_page lwbig.htm "$work/page.expected"
  expect_index "<HTML>" "<A HREF=\"lwbig.htm\">$work/in/big.txt</a><BR>" "</HTML>"
}

case_long_line() {
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('TXT', '', 0, '', '', '', '');" \
    "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);" \
    "INSERT INTO Constraints VALUES ('TXT', 3, '*', '*', '<B>', '</B>', 1);" \
    "INSERT INTO Constraints VALUES ('TXT', 2, '[', ']', ' ', ' ', 1);"
  mkdir -p "$work/in"
  # One line of 100,000 units of 10 characters, each rewritten by all three rules.
  awk -v input="$work/in/long.txt" -v page="$work/page.expected" 'BEGIN {
    ORS = ""
    print "<HTML>\r\n" > page
    for (i = 0; i < 100000; i++) { print "ab*cd*&[x]" > input; print "ab<B>cd</B>&amp;" > page }
    print "\r\nsecond\r\n" > input
    print "<P>\r\nsecond<P>\r\n</HTML>\r\n" > page
  }'
  [[ $(head -1 "$work/in/long.txt" | tr -d '\r\n' | wc -c) == 1000000 ]] ||
    fail "generated line has the wrong length"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  expect_page lwlong.htm "$work/page.expected"
}

case_many_lines() {
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('TXT', '', 35000, '', '<BODY>', '</BODY>', 'TEXT');" \
    "INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '</UL>');"
  mkdir -p "$work/in"
  awk -v input="$work/in/lines.txt" -v page="$work/page.expected" 'BEGIN {
    ORS = ""
    print "<HTML>\r\n<BODY>\r\n" > page
    for (i = 1; i <= 40000; i++) {
      if (i == 35000) { print "   The title, line 35000   \r\n" > input
                        print "<TITLE>The title, line 35000</TITLE><P>\r\n" > page }
      else if (i % 1000 == 0) { print "   \r\n" > input }
      else { print "line " i "\r\n" > input; print "line " i "<P>\r\n" > page }
    }
    print "</BODY>\r\n</HTML>\r\n" > page
  }'
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  expect_page lwlines.htm "$work/page.expected"
  expect_index "<HTML>" "<H2>Text</H2>" '<A HREF="lwlines.htm">The title, line 35000</a><BR>' \
    "</UL>" "</HTML>"
}

case_many_files() {
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('TXT', '', 1, '', '', '', 'TEXT');" \
    "INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '');"
  mkdir -p "$work/in"
  local i
  for ((i = 0; i < 20000; i++)); do
    printf -v name 'n%05d' "$i"
    printf 'Title %d\r\nbody of %s\r\n' "$i" "$name" >"$work/in/$name.txt"
  done
  run_cli 0 --rules "$work/rules.mdb" "$work/in,$work/out"
  contains "$err" "20,000 files converted into 20,000 pages"
  [[ $(find "$work/out" -name 'lw*.htm' | wc -l) == 20000 ]] || fail "not 20000 pages"
  # All pages at once, in name order, against the same built by awk.
  awk 'BEGIN { ORS = ""; for (i = 0; i < 20000; i++)
    printf "<HTML>\r\n<TITLE>Title %d</TITLE><P>\r\nbody of n%05d<P>\r\n</HTML>\r\n", i, i }' \
    >"$work/pages.expected"
  (cd "$work/out" && cat lw*.htm) | cmp -s - "$work/pages.expected" || fail "pages differ"
  awk 'BEGIN { ORS = ""; print "<HTML>\r\n<H2>Text</H2>\r\n"
    for (i = 0; i < 20000; i++) printf "<A HREF=\"lwn%05d.htm\">Title %d</a><BR>\r\n", i, i
    print "</HTML>\r\n" }' >"$work/index.expected"
  cmp -s "$work/out/index.html" "$work/index.expected" || fail "index of 20000 entries differs"
}

case_binary_bytes() {
  # Rule texts holding NUL and 0xFF, stored as text with those bytes.
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('BIN', '', 1, '', '', '', X'FF');" \
    "INSERT INTO Groups VALUES (CAST(X'FF' AS TEXT), CAST(X'3C0048FF3E' AS TEXT), '');" \
    "INSERT INTO Constraints VALUES ('BIN', 1, CAST(X'00' AS TEXT), '<NUL>', ' ', ' ', 1);" \
    "INSERT INTO Constraints VALUES ('BIN', 3, CAST(X'FF' AS TEXT), CAST(X'FE' AS TEXT),
       '[', ']', 1);" \
    "INSERT INTO Constraints VALUES ('BIN', 4, CAST(X'01FF01' AS TEXT), CAST(X'0002' AS TEXT),
       ' ', ' ', 1);"
  mkdir -p "$work/in"
  printf 'T\0i\377t\376le\r\na\0\0b\n\377x\376\377y\r\001\377\001\r\n\200\201\377\n' \
    >"$work/in/odd.bin"
  printf '\377\376\375\r\n' >"$work/in/plain.txt"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  # In line 3 the second 0xFF has no 0xFE after it, so it stays as it is.
  printf '<HTML>\r\n<TITLE>T<NUL>i[t]le</TITLE><P>\r\na<NUL><NUL>b<P>\r\n[x]\377y<P>\r\n\0\002<P>\r\n\200\201\377<P>\r\n</HTML>\r\n' \
    >"$work/odd.expected"
  expect_page lwodd.htm "$work/odd.expected"
  printf '<HTML>\r\n\377\376\375<P>\r\n</HTML>\r\n' >"$work/plain.expected"
  expect_page lwplain.htm "$work/plain.expected"
  printf '<HTML>\r\n<A HREF="lwplain.htm">%s</a><BR>\r\n<\0H\377>\r\n<A HREF="lwodd.htm">T<NUL>i[t]le</a><BR>\r\n</HTML>\r\n' \
    "$work/in/plain.txt" >"$work/index.expected"
  cmp -s "$work/out/index.html" "$work/index.expected" ||
    fail "index page: $(od -c "$work/out/index.html" | head -12)"
}

case_byte_order_mark() {
  make_rules "$work/rules.mdb" \
    "INSERT INTO FileTypes VALUES ('TXT', '', 1, '', '', '', '');" \
    "INSERT INTO Constraints VALUES ('TXT', 4, 'Contents', '<H1>Contents</H1>', ' ', ' ', 1);"
  mkdir -p "$work/in"
  printf '\357\273\277Contents\r\nbody \357\273\277 inside\r\n\357\273\277\r\n' >"$work/in/a.txt"
  printf '\357\273\277' >"$work/in/b.txt"
  printf '\357\273\277\357\273\277Contents\n' >"$work/in/c.txt"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  # Only the mark that opens a file goes; one anywhere else is text.
  printf '<HTML>\r\n<TITLE><H1>Contents</H1></TITLE><P>\r\nbody \357\273\277 inside<P>\r\n\357\273\277<P>\r\n</HTML>\r\n' \
    >"$work/a.expected"
  expect_page lwa.htm "$work/a.expected"
  printf '<HTML>\r\n</HTML>\r\n' >"$work/b.expected"
  expect_page lwb.htm "$work/b.expected"
  printf '<HTML>\r\n<TITLE>\357\273\277Contents</TITLE><P>\r\n</HTML>\r\n' >"$work/c.expected"
  expect_page lwc.htm "$work/c.expected"
}

# A long last line without a line end, as a minified script has, at lengths on both sides of
# where the reader's buffer grows; serially and in parallel.
case_long_last_line() {
  make_rules "$work/rules.mdb" "INSERT INTO FileTypes VALUES ('TXT', '', 1, '', '', '', 'TEXT');" \
    "INSERT INTO Groups VALUES ('TEXT', '', '');"
  mkdir -p "$work/in"
  printf 'Notes\nok\n' >"$work/in/notes.txt"
  local length jobs
  for length in 150000 200000 262145 450000 1000000; do
    head -c "$length" /dev/zero | tr '\0' a >"$work/in/min.js"
    { printf '<HTML>\r\n'; cat "$work/in/min.js"; printf '<P>\r\n</HTML>\r\n'; } >"$work/page.expected"
    for jobs in 1 2; do
      rm -rf "$work/out"
      run_cli 0 --rules "$work/rules.mdb" --quiet --jobs "$jobs" "$work/in,$work/out"
      expect_page lwmin.htm "$work/page.expected"
    done
  done
}

# A rule of unknown Type gives a message per line; what is held of them while files are converted
# ahead of finishing stays small, and they still come in file and line order. Each row: jobs.
case_held_messages() {
  [[ -x /usr/bin/time ]] || skip "needs /usr/bin/time to measure peak memory"
  make_rules "$work/rules.mdb" "INSERT INTO Constraints VALUES ('GEN', 9, 'x', 'y', ' ', ' ', 1);" \
    "INSERT INTO FileTypes VALUES ('TXT', 'text', 0, '', '', '', '');"
  mkdir -p "$work/in"
  local name jobs peak_kb lines=400000
  for name in a b c; do
    awk -v n=$lines 'BEGIN { for (i = 0; i < n; i++) printf "x\r\n" }' >"$work/in/$name.txt"
  done
  for jobs in 2 3 8; do
    rm -rf "$work/out"
    cli_wrapper=(/usr/bin/time -f '%M' -o "$work/peak")
    run_cli 0 --rules "$work/rules.mdb" --quiet --all-messages --jobs "$jobs" "$work/in,$work/out"
    cli_wrapper=()
    peak_kb=$(<"$work/peak")
    note "--jobs $jobs: peak resident set $((peak_kb / 1024)) MB"
    # A sanitizer's shadow memory and quarantine say nothing about the program's own use.
    if ! ldd "$cli" | grep -q 'libasan'; then
      ((peak_kb < 64 * 1024)) || fail "--jobs $jobs: peak resident set ${peak_kb} KB"
    fi
    awk -F: -v n=$lines '
      $3 != " Error condition (constraint row 1 has Type 9)" { print "odd line: " $0; exit 1 }
      { expect = (NR - 1) % n + 1; file = substr("abc", int((NR - 1) / n) + 1, 1) ".txt" }
      $1 != file || $2 != expect { print "line " NR " is " $1 ":" $2; exit 1 }
      END { if (NR != 3 * n) { print NR " messages"; exit 1 } }' "$io/stderr" >"$work/order" ||
      fail "--jobs $jobs: messages out of order: $(<"$work/order")"
  done
}

# --preview streams the page as a run writes it: 40 MB of short lines, and a rule that says
# something of every line, preview in a few MB, the page byte for byte a run's.
case_preview_memory() {
  [[ -x /usr/bin/time ]] || skip "needs /usr/bin/time to measure peak memory"
  make_rules "$work/rules.mdb" \
    "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);" \
    "INSERT INTO Constraints VALUES ('GEN', 9, 'x', 'y', ' ', ' ', 1);"
  mkdir -p "$work/in"
  # Under a sanitizer memory is not measured, and a fifth of the lines shows the same streaming
  # within the case's time on a loaded machine.
  local lines=1000000
  if ldd "$cli" | grep -q 'libasan'; then lines=200000; fi
  awk -v lines="$lines" \
    'BEGIN { for (i = 0; i < lines; i++) printf "line %d & some text of a log, %d\n", i, i * 7 }' \
    >"$work/in/big.log"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  cli_wrapper=(/usr/bin/time -f '%M' -o "$work/peak")
  timeout -s KILL 200 "${cli_wrapper[@]}" "$cli" --rules "$work/rules.mdb" --preview \
    "$work/in/big.log" >"$work/preview" 2>"$work/messages"
  status=$?
  cli_wrapper=()
  [[ $status == 0 ]] || fail "--preview exited $status: $(head -c 600 "$work/messages")"
  cmp -s "$work/preview" "$work/out/lwbig.htm" || fail "the preview is not the page a run writes"
  [[ $(wc -l <"$work/messages") == "$lines" ]] || fail "messages: $(wc -l <"$work/messages")"
  local peak_kb
  peak_kb=$(<"$work/peak")
  note "preview of $(stat -c %s "$work/in/big.log") bytes: peak resident set $((peak_kb / 1024)) MB"
  if ! ldd "$cli" | grep -q 'libasan'; then
    ((peak_kb < 64 * 1024)) || fail "peak resident set ${peak_kb} KB"
  fi
}

# A 1 GB manifest (sparse: it takes no room) is damaged, not read into memory: the run warns,
# removes nothing by it, writes its pages and a new manifest, in a few MB.
case_huge_manifest() {
  [[ -x /usr/bin/time ]] || skip "needs /usr/bin/time to measure peak memory"
  make_rules "$work/rules.mdb" "INSERT INTO FileTypes VALUES ('TXT', '', 1, '', '', '', 'TEXT');" \
    "INSERT INTO Groups VALUES ('TEXT', '', '');"
  mkdir -p "$work/in"
  printf 'Notes\nok\n' >"$work/in/notes.txt"
  run_cli 0 --rules "$work/rules.mdb" --quiet --clean "$work/in,$work/out"
  printf 'mine' >"$work/out/kept.htm"
  truncate -s 1G "$work/out/.loomwick.manifest"
  cli_wrapper=(/usr/bin/time -f '%M' -o "$work/peak")
  run_cli 0 --rules "$work/rules.mdb" --quiet --clean "$work/in,$work/out"
  cli_wrapper=()
  [[ $err == "warning: the manifest '$work/out/.loomwick.manifest' is damaged: it is larger than 256 MB; it is replaced, and nothing is removed by it
no manifest in '$work/out/', so no page was removed" ]] || fail "the run said: ${err:0:600}"
  [[ -f $work/out/kept.htm && -f $work/out/lwnotes.htm ]] || fail "pages: $(ls "$work/out")"
  (($(stat -c %s "$work/out/.loomwick.manifest") < 4096)) || fail "the manifest was not replaced"
  local peak_kb
  peak_kb=$(<"$work/peak")
  note "peak resident set $((peak_kb / 1024)) MB"
  if ! ldd "$cli" | grep -q 'libasan'; then
    ((peak_kb < 64 * 1024)) || fail "peak resident set ${peak_kb} KB"
  fi
}

"case_$case_name"
finish
