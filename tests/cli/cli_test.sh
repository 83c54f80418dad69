#!/usr/bin/env bash
# End-to-end checks of loomwick-cli, one named case per run:
#   cli_test.sh CASE LOOMWICK_CLI SQLITE3 SCHEMA_SQL
# Each case checks the exit status, what reaches stderr and what is written.
set -u
case_name=$1 cli=$2 sqlite=$3 schema=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

# run EXPECTED_STATUS ARGS...: runs the CLI, keeps stderr in $err and stdout in $out.
run() {
  local expected=$1
  shift
  "$cli" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  out=$(cat "$work/stdout")
  err=$(cat "$work/stderr")
  [[ $status == "$expected" ]] || fail "loomwick-cli $* exited $status, expected $expected; stderr: $err"
}
contains() { [[ $1 == *"$2"* ]] || fail "expected to find '$2' in: $1"; }

# rules FILE [SQL...]: the tables of the one schema, the rows of a small site, then SQL.
rules() {
  local file=$1
  shift
  {
    cat "$schema"
    cat <<'SQL'
INSERT INTO GlobalDefs VALUES ('EndofLine','<P>'),('Header','<HTML>'),('Footer','</HTML>'),
  ('IndexPageName','index.html');
INSERT INTO FileTypes VALUES ('TXT','text',1,'','','','TEXT');
INSERT INTO Groups VALUES ('TEXT','<H2>Text</H2>','');
SQL
    printf '%s\n' "$@"
  } | "$sqlite" "$file"
}
rules "$work/rules.mdb"
mkdir -p "$work/in"
printf 'Title & more\r\nbody\r\n' >"$work/in/notes.txt"
page=$'<HTML>\r\n<TITLE>Title & more</TITLE><P>\r\nbody<P>\r\n</HTML>\r'

case_help_and_version() {
  run 0 --help
  contains "$out" "usage: loomwick-cli"
  contains "$out" "--input DIR"
  contains "$out" "Exit status:"
  run 0 -h
  contains "$out" "usage: loomwick-cli"
  run 0 --version
  [[ $out =~ ^loomwick-cli\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version line: $out"
}

# Command lines refused before anything is read: status 2, the reason, and the usage lines.
case_usage_errors() {
  local -a cases=(
    "unknown option '--bogus'|--bogus"
    "unknown option '-x'|-x in,out"
    "--jobs needs a number from 1 to 256, not '0'|--jobs 0 in,out"
    "--jobs needs a number from 1 to 256, not '257'|--jobs 257 in,out"
    "--jobs needs a number from 1 to 256, not '2x'|--jobs 2x in,out"
    "--jobs|--jobs"
    "--input and --output go together|--input $work/in"
    "--input and --output go together|--output $work/out"
    "not both|--input $work/in --output $work/out $work/in,$work/out"
    "--init-rules takes no session and no --rules|--init-rules $work/x.mdb --rules $work/rules.mdb"
    "--init-rules takes no session and no --rules|--init-rules $work/x.mdb in,out"
    "--watch takes no --dry-run|--watch --dry-run in,out"
    "--watch takes no --dry-run|--watch --preview $work/in/notes.txt"
    "--watch takes no --dry-run|--watch --init-rules $work/x.mdb"
    "--watch takes no --dry-run|--watch --export-rules $work/rules.mdb $work/x.toml"
    "--watch takes no --dry-run|--watch --import-rules $work/x.toml $work/x.mdb"
    "--port and --bind go with --serve|--port 8080 in,out"
    "--port and --bind go with --serve|--bind 127.0.0.1 in,out"
    "--serve takes no --dry-run|--serve --dry-run in,out"
    "--serve takes no --dry-run|--serve --preview $work/in/notes.txt"
    "--serve needs a session|--serve"
    "--port needs a number from 0 to 65535, not '8x'|--serve --port 8x in,out"
  )
  local entry expected
  for entry in "${cases[@]}"; do
    expected=${entry%%|*}
    # shellcheck disable=SC2086  # the arguments are words on purpose
    run 2 ${entry#*|}
    contains "$err" "$expected"
    contains "$err" "usage: loomwick-cli"
    [[ ! -e $work/out && ! -e $work/x.mdb ]] || fail "${entry#*|}: wrote something"
  done
}

# A run: pages and index written, one summary line, status 0, no progress on a pipe.
case_run() {
  run 0 --rules "$work/rules.mdb" -- "$work/in,$work/out"
  [[ -f $work/out/lwnotes.htm && -f $work/out/index.html ]] || fail "pages missing"
  [[ $(cat "$work/out/lwnotes.htm") == "$page" ]] ||
    fail "page content: $(od -c "$work/out/lwnotes.htm" | head)"
  [[ $err == "1 file converted into 1 page; index page: $work/out/index.html; 0 errors" ]] || fail "summary: $err"
}

# Every form of giving the folders writes the same site; --quiet prints nothing.
case_session_forms() {
  local -a forms=(
    "--rules|$work/rules.mdb|--quiet|$work/in,|$work/out"
    "--rules|$work/rules.mdb|--quiet|$work/in|,|$work/out"
    "--quiet|--rules|$work/rules.mdb|--|$work/in,$work/out"
    "-q|--rules=$work/rules.mdb|$work/in,$work/out"
    "--rules|$work/rules.mdb|--quiet|--input|$work/in|--output|$work/out"
    "--rules|$work/rules.mdb|--quiet|--input=$work/in/|--output=$work/out/"
    "--rules|$work/rules.mdb|--quiet|--jobs|3|--input|$work/in|--output|$work/out"
  )
  local form
  for form in "${forms[@]}"; do
    IFS='|' read -r -a args <<<"$form"
    rm -rf "$work/out"
    run 0 "${args[@]}"
    [[ -z $err ]] || fail "$form printed: $err"
    [[ $(cat "$work/out/lwnotes.htm" 2>/dev/null) == "$page" ]] || fail "$form: no page"
  done
}

# Folders given apart may hold commas and spaces at their ends, which a session text cannot carry.
case_folders_with_commas() {
  cp -R "$work/in" "$work/i,n "
  run 0 --rules "$work/rules.mdb" --quiet --input "$work/i,n " --output "$work/o,u t "
  [[ $(cat "$work/o,u t /lwnotes.htm" 2>/dev/null) == "$page" ]] || fail "folders with commas"
  run 2 --rules "$work/rules.mdb" --input "$work/i,n " --output "$work/i,n /"
  contains "$err" "The output folder must not be the input folder"
}

# Refused session texts: status 2 with the run's message, nothing read or written.
case_refused_sessions() {
  local session
  for session in "$work/in" "$work/in, " "" ",$work/out"; do
    run 2 --rules "$work/missing.mdb" "$session"
    [[ $err == "You must specify both an input and output path" ]] || fail "'$session': $err"
  done
  run 2 --rules "$work/missing.mdb"
  contains "$err" "You must specify both an input and output path"
  run 2 --rules "$work/rules.mdb" "$work/in,$work/in/"
  contains "$err" "The output folder must not be the input folder"
  [[ ! -e $work/missing.mdb ]] || fail "a refused run made a rules database"
}

# Errors: status 1, the message names the path, nothing written.
case_missing_paths() {
  run 1 --rules "$work/rules.mdb" "$work/nowhere,$work/out2"
  contains "$err" "'$work/nowhere/'"
  [[ ! -e $work/out2 ]] || fail "output folder created for a missing input folder"
  run 1 --rules "$work/missing.mdb" "$work/in,$work/out3"
  contains "$err" "'$work/missing.mdb'"
  contains "$err" "--init-rules"
  [[ ! -e $work/out3 && ! -e $work/missing.mdb ]] || fail "a failed run wrote something"
}

# An unknown rule Type: "Error condition" per line with file and line, status still 0.
case_error_condition() {
  rules "$work/bad.mdb" "INSERT INTO Constraints VALUES ('GEN', 9, 'a', 'b', ' ', ' ', 1);"
  run 0 --rules "$work/bad.mdb" --quiet "$work/in,$work/out"
  [[ $err == "notes.txt:1: Error condition (constraint row 1 has Type 9)
notes.txt:2: Error condition (constraint row 1 has Type 9)" ]] || fail "messages: $err"
}

# A refused IndexPageName: status 1, pages still written, nothing beside the output folder.
case_refused_index_name() {
  rules "$work/badindex.mdb" "UPDATE GlobalDefs SET Content = '../x.htm' WHERE ID = 'IndexPageName';"
  run 1 --rules "$work/badindex.mdb" "$work/in,$work/out"
  contains "$err" "IndexPageName"
  [[ -f $work/out/lwnotes.htm && ! -e $work/x.htm ]] || fail "index name refusal"
}

# --init-rules makes a usable database once, and refuses to overwrite it.
case_init_rules() {
  run 0 --init-rules "$work/new.mdb"
  [[ $err == "created rules database '$work/new.mdb'" ]] || fail "message: $err"
  [[ $("$sqlite" "$work/new.mdb" "SELECT Content FROM GlobalDefs WHERE ID = 'IndexPageName'") == index.html ]] ||
    fail "--init-rules defaults"
  run 1 --init-rules "$work/new.mdb"
  contains "$err" "'$work/new.mdb'"
  run 0 --rules "$work/new.mdb" --quiet "$work/in,$work/out"
  [[ -f $work/out/index.html ]] || fail "run with a new database"
}

# Without --rules the program takes the rules beside it, else the user's own, which --user-rules
# names as the desktop program's does.
case_user_rules() {
  mkdir -p "$work/bin" "$work/data/Loomwick"
  cp "$cli" "$work/bin/loomwick-cli"
  local own="$work/data/Loomwick/loomwick.mdb"
  rules "$own" "UPDATE GlobalDefs SET Content = 'mine.html' WHERE ID = 'IndexPageName';"
  export XDG_DATA_HOME="$work/data"
  cli="$work/bin/loomwick-cli"
  run 0 --quiet "$work/in,$work/out1"
  [[ -f $work/out1/mine.html ]] || fail "the user's rules were not found: $(ls "$work/out1")"
  run 0 --quiet --user-rules "$work/in,$work/out2"
  [[ -f $work/out2/mine.html ]] || fail "--user-rules: $(ls "$work/out2")"
  run 2 --user-rules --rules "$work/rules.mdb" "$work/in,$work/out3"
  contains "$err" "give --rules or --user-rules, not both"
  # Rules beside the program come first.
  cp "$work/rules.mdb" "$work/bin/loomwick.mdb"
  run 0 --quiet "$work/in,$work/out4"
  [[ -f $work/out4/index.html ]] || fail "the rules beside the program were passed over"
  # With neither, a program that may write its folder is told to make its rules there.
  rm "$own" "$work/bin/loomwick.mdb"
  run 1 --quiet "$work/in,$work/out5"
  contains "$err" "--init-rules '$work/bin/loomwick.mdb'"
  run 1 --quiet --user-rules "$work/in,$work/out5"
  contains "$err" "--init-rules '$own'"
}

# Rules as TOML: export, import into a new and an existing database, run straight from the text.
case_rules_as_toml() {
  rules "$work/a.mdb" "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1);"
  run 0 --export-rules "$work/a.mdb" "$work/a.toml"
  [[ $err == "exported rules database '$work/a.mdb' to '$work/a.toml'" ]] || fail "message: $err"
  contains "$(cat "$work/a.toml")" $'[[Constraints]]\nFileType = \'GEN\'\nType = 1\n'
  run 0 --import-rules "$work/a.toml" "$work/b.mdb"
  run 0 --import-rules "$work/a.toml" "$work/a.mdb"
  run 0 --export-rules "$work/b.mdb" "$work/b.toml"
  cmp -s "$work/a.toml" "$work/b.toml" || fail "export, import, export changed the text"
  run 0 --rules "$work/a.toml" --quiet "$work/in,$work/out"
  [[ $(cat "$work/out/lwnotes.htm") == "${page/&/&amp;}" ]] || fail "page from TOML rules"
  printf '[[Constraints]]\nType = true\n' >"$work/bad.toml"
  run 1 --import-rules "$work/bad.toml" "$work/c.mdb"
  contains "$err" "'$work/bad.toml'"
  contains "$err" "Constraints row 1, field \"Type\""
  [[ ! -e $work/c.mdb ]] || fail "a refused import made a database"
  run 2 --export-rules "$work/a.mdb"
  run 2 --export-rules "$work/a.mdb" "$work/x.toml" "$work/in,$work/out"
  run 2 --import-rules "$work/a.toml" "$work/a.mdb" --rules "$work/a.mdb"
}

# The same rules make the same site whether kept as a database or as TOML text, and a rules file
# is read by what it holds, whatever its name says; what is neither is refused, naming the file.
case_rules_by_content() {
  rules "$work/a.mdb" "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1);" \
    "INSERT INTO GlobalDefs VALUES ('Layout', 'keep'), ('EscapeText', 'no');"
  run 0 --export-rules "$work/a.mdb" "$work/text-rules"
  cp "$work/a.mdb" "$work/database.toml"
  cp "$work/text-rules" "$work/loomwick.mdb"
  run 0 --rules "$work/a.mdb" --quiet "$work/in,$work/site"
  [[ $(cat "$work/site/lwnotes.htm") == "${page/&/&amp;}" ]] || fail "page from the database"
  local rules
  for rules in text-rules database.toml loomwick.mdb; do
    run 0 --rules "$work/$rules" --quiet "$work/in,$work/site-$rules"
    [[ -z $err ]] || fail "$rules: $err"
    diff -r "$work/site" "$work/site-$rules" >/dev/null || fail "$rules made another site"
  done
  printf 'These are notes, not rules.\n' >"$work/notes.mdb"
  run 1 --rules "$work/notes.mdb" "$work/in,$work/none"
  contains "$err" "cannot read rules file '$work/notes.mdb': it is neither an SQLite rules database nor TOML text"
  [[ ! -e $work/none ]] || fail "rules that are neither made an output folder"
}

# --export-rules keeps a file already there unless --force, which replaces a regular file only;
# "-" is standard output. Nothing at the target is read, so a FIFO or a closed pipe never hangs.
case_export_rules_target() {
  rules "$work/a.mdb" "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1);"
  printf 'edited by hand\n' >"$work/rules.toml"
  run 1 --export-rules "$work/a.mdb" "$work/rules.toml"
  [[ $err == "error: '$work/rules.toml' exists; pass --force to replace it" ]] || fail "message: $err"
  [[ $(<"$work/rules.toml") == "edited by hand" ]] || fail "the file was changed"
  run 0 --export-rules "$work/a.mdb" "$work/rules.toml" --force
  contains "$(<"$work/rules.toml")" "Search String' = '&'"
  run 0 --export-rules "$work/a.mdb" -
  [[ $out == "$(<"$work/rules.toml")" && -z $err ]] || fail "- gave: $out / $err"
  run 2 --force --init-rules "$work/new.mdb"
  contains "$err" "--force goes with --export-rules"
  # A FIFO, a device node and a link to standard output stay as they are, with or without --force.
  mkfifo "$work/fifo"
  mknod "$work/null" c 1 3 || fail "mknod"
  ln -s /proc/self/fd/1 "$work/stdout-link"
  for target in fifo null stdout-link; do
    for force in "" --force; do
      timeout 10 "$cli" --export-rules "$work/a.mdb" "$work/$target" $force >/dev/null 2>"$work/stderr"
      status=$?
      [[ $status == 1 ]] || fail "$target $force: exit status $status"
      [[ $(<"$work/stderr") == "error: cannot export rules to '$work/$target': it is not a regular file; nothing was written" ]] ||
        fail "$target $force: $(<"$work/stderr")"
    done
  done
  [[ -p $work/fifo && -c $work/null && -L $work/stdout-link ]] || fail "a target was replaced"
  [[ -z $(find "$work" -name '.loomwick-*') ]] || fail "temporary files left"
  # The reader is gone before the first byte: a clear error, exit 1, not a signal.
  { while [[ ! -e $work/closed ]]; do sleep 0.01; done
    "$cli" --export-rules "$work/a.mdb" - 2>"$work/stderr"
    echo $? >"$work/status"; } | { exec 0<&-; : >"$work/closed"; }
  [[ $(<"$work/status") == 1 ]] || fail "closed pipe: exit status $(<"$work/status")"
  [[ $(<"$work/stderr") == "error: cannot write the rules to standard output: Broken pipe" ]] ||
    fail "closed pipe: $(<"$work/stderr")"
  [[ $(timeout 10 "$cli" --export-rules "$work/a.mdb" - | head -1) == "# Loomwick rules"* ]] ||
    fail "| head -1"
}

# --preview writes the page a run would write to stdout and nothing else; --trace adds each change.
case_preview_and_trace() {
  rules "$work/t.mdb" "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1),
    ('TXT', 2, '//', '(EOL)', NULL, NULL, 0), ('DOC', 1, 'body', 'x', NULL, NULL, 0);"
  printf 'Title & more\r\nbody // note\r\n' >"$work/elsewhere.txt"
  run 0 --rules "$work/t.mdb" --preview "$work/elsewhere.txt"
  [[ $out == $'<HTML>\r\n<TITLE>Title &amp; more</TITLE><P>\r\nbody<P>\r\n</HTML>\r' ]] ||
    fail "preview: $out"
  [[ -z $err ]] || fail "preview without --trace wrote: $err"
  run 0 --rules "$work/t.mdb" --preview "$work/elsewhere.txt" --trace
  [[ $err == "line 1: constraint row 1 (SearchAndReplace): 'Title & more' -> 'Title &amp; more'
line 2: constraint row 2 (RemoveBlocks): 'body // note' -> 'body'" ]] || fail "trace: $err"
  [[ ! -e $work/out && -z $(find "$work" -name '*.htm*') ]] || fail "preview wrote files"
  run 1 --rules "$work/t.mdb" --preview "$work/missing.txt"
  contains "$err" "'$work/missing.txt'"
  run 2 --trace "$work/in,$work/out"
  run 2 --preview "$work/elsewhere.txt" --check-links "$work/in,$work/out"
  # A session beside --preview is not run.
  run 0 --rules "$work/t.mdb" --preview "$work/elsewhere.txt" "$work/in,$work/out"
  [[ ! -e $work/out ]] || fail "--preview ran the session"
}

# --check-links warns of each local HREF or SRC that names no file in the output folder.
case_check_links() {
  rules "$work/l.mdb" "UPDATE GlobalDefs SET Content = '<img src=\"logo.png\"><a href=\"http://x/y\">y</a></HTML>' WHERE ID = 'Footer';"
  run 0 --rules "$work/l.mdb" --quiet --check-links "$work/in,$work/out"
  [[ $err == "warning: the page 'index.html' links to 'logo.png', which does not exist
warning: the page 'lwnotes.htm' links to 'logo.png', which does not exist" ]] || fail "links: $err"
  : >"$work/out/logo.png"
  run 0 --rules "$work/l.mdb" --quiet --check-links "$work/in,$work/out"
  [[ -z $err ]] || fail "no broken link left, yet: $err"
  run 2 --check-links --init-rules "$work/z.mdb"
}

# --init-rules --starter: the starter rows, a site in the starter's style; --starter alone refused.
case_init_rules_starter() {
  run 0 --init-rules "$work/starter.mdb" --starter
  [[ $("$sqlite" "$work/starter.mdb" "SELECT Content FROM GlobalDefs WHERE ID = 'PageNames'") == full ]] ||
    fail "--starter options"
  run 0 --rules "$work/starter.mdb" --quiet "$work/in,$work/site"
  [[ -f $work/site/notes.txt.html ]] || fail "starter page name"
  contains "$(<"$work/site/notes.txt.html")" '<META CHARSET="utf-8">'
  contains "$(<"$work/site/index.html")" '<LI><A HREF="notes.txt.html">'
  run 2 --starter "$work/in,$work/out"
  contains "$err" "--starter goes with --init-rules"
}

# --set ID=VALUE overrides a GlobalDefs option for one run; an unknown ID is a usage error.
case_set_site_option() {
  rules "$work/opt.mdb" "INSERT INTO GlobalDefs VALUES ('PageNames', 'full');"
  run 0 --rules "$work/opt.mdb" --quiet --set PageNames=short --set pagenames=short "$work/in,$work/o1"
  [[ -f $work/o1/lwnotes.htm && ! -e $work/o1/notes.txt.html ]] || fail "--set did not override"
  run 2 --rules "$work/opt.mdb" --set Colour=red "$work/in,$work/o2"
  contains "$err" "'Colour=red'"
  run 2 --rules "$work/opt.mdb" --set PageNames "$work/in,$work/o2"
  [[ ! -e $work/o2 ]] || fail "a refused --set wrote something"
}

# --json: the dry run's plan as JSON lines; a name that is not UTF-8 still gives valid JSON.
case_dry_run_json() {
  mkdir -p "$work/odd"
  printf 'Title\n' >"$work/odd/caf"$'\xe9'".txt"
  run 0 --rules "$work/rules.mdb" --dry-run --json "$work/odd,$work/out"
  [[ $out == '{"type":"page","input":"caf'$'\xef\xbf\xbd''.txt","page":"lwcaf'$'\xef\xbf\xbd''.htm","fileType":"TXT","group":"TEXT","title":"Title"}
{"type":"index","page":"index.html"}' ]] || fail "json: $out"
  [[ ! -e $work/out ]] || fail "a dry run wrote the output folder"
  run 2 --json "$work/in,$work/out"
  contains "$err" "--json goes with --dry-run"
}

# A dry run says what the real run does: the pages --clean removes, a page name the folder does
# not take, and a plan that cannot be written is a failure, with --json too.
case_dry_run_says_what_the_run_does() {
  mkdir -p "$work/din"
  printf 'A\n' >"$work/din/a.txt"
  printf 'Faq\n' >"$work/din/faq.txt"
  run 0 --rules "$work/rules.mdb" --quiet --clean "$work/din,$work/dout"
  rm "$work/din/faq.txt"
  run 0 --rules "$work/rules.mdb" --dry-run --clean "$work/din,$work/dout"
  [[ $err == "would remove 'lwfaq.htm'" ]] || fail "the dry run said: $err"
  [[ -f $work/dout/lwfaq.htm ]] || fail "the dry run removed a page"
  run 0 --rules "$work/rules.mdb" --quiet --clean "$work/din,$work/dout"
  [[ $err == "removed 'lwfaq.htm'" ]] || fail "the real run said: $err"
  run 0 --rules "$work/rules.mdb" --dry-run --clean "$work/din,$work/none"
  [[ $err == "no manifest in '$work/none/', so no page would be removed" ]] || fail "said: $err"

  rules "$work/full.mdb" "INSERT INTO GlobalDefs VALUES ('PageNames', 'full');"
  mkdir -p "$work/lin"
  printf 'Long\n' >"$work/lin/$(printf 'n%.0s' {1..251}).txt"
  printf 'Short\n' >"$work/lin/short.txt"
  run 1 --rules "$work/full.mdb" --dry-run "$work/lin,$work/lout"
  local planned=$err
  [[ ! -e $work/lout ]] || fail "the dry run wrote"
  run 1 --rules "$work/full.mdb" --quiet "$work/lin,$work/lout"
  contains "$err" "File name too long"
  [[ $planned == "$err" ]] || fail "the dry run said: $planned; the run: $err"

  mknod "$work/full" c 1 7
  local json
  for json in "" --json; do
    "$cli" --rules "$work/rules.mdb" --dry-run $json "$work/in,$work/out" >"$work/full" \
      2>"$work/stderr"
    status=$?
    [[ $status == 1 ]] || fail "a lost plan ($json) exited $status"
    contains "$(<"$work/stderr")" "cannot write the plan to standard output"
  done
}

# A rules database in the input folder keeps companions beside it while it is read (in WAL mode
# as long as any reader has it open): they are no input, however the rules file is named.
case_rules_companions_are_no_input() {
  mkdir -p "$work/cin"
  cp "$work/rules.mdb" "$work/cin/site.mdb"
  : >"$work/cin/site.mdb-wal"
  : >"$work/cin/site.mdb-shm"
  : >"$work/cin/site.mdb-journal"
  printf 'Title\n' >"$work/cin/a.txt"
  : >"$work/cin/other.mdb-wal"
  run 0 --rules "$work/cin/site.mdb" --dry-run "$work/cin,$work/cout"
  [[ $(cut -f1 <<<"$out" | tr '\n' ' ') == "a.txt other.mdb-wal site.mdb index.html " ]] ||
    fail "inputs: $out"
  ln -s cin/site.mdb "$work/link.mdb"
  run 0 --rules "$work/link.mdb" --dry-run "$work/cin,$work/cout"
  [[ $(cut -f1 <<<"$out" | tr '\n' ' ') == "a.txt other.mdb-wal site.mdb index.html " ]] ||
    fail "inputs through a link: $out"
}

# until TEXT COMMAND...: polls COMMAND for up to a minute, as a loaded machine may be slow.
until_true() {
  local what=$1 tries=600
  shift
  until "$@"; do
    ((--tries > 0)) || { fail "gave up waiting for $what"; return 1; }
    sleep 0.1
  done
}
# An ended child stays a zombie until waited for.
watch_ended() { [[ $(ps -o stat= "$pid") != [^Z]* ]]; }
watch_runs() { grep -c '; index page: ' "$work/watch.err"; }
# same_as_full_run N [OUTPUT]: the watched site (in OUTPUT, by default win/out) has had N runs and
# equals a full run's, byte for byte.
same_as_full_run() {
  (($(watch_runs) >= $1)) || return 1
  rm -rf "$work/full"
  "$cli" --rules "$work/watch.mdb" --quiet "$work/win,$work/full" || return 1
  diff -r -x .loomwick.manifest "$work/full" "${2:-$work/win/out}" >/dev/null
}

# --watch runs, then again after an edit and after the rules are replaced by a rename, each time
# giving what a full run gives; a subfolder holds its output. Ctrl-C ends it with the last
# run's status and nothing half-written.
case_watch() {
  rules "$work/watch.mdb"
  mkdir -p "$work/win"
  printf 'First\nbody\n' >"$work/win/a.txt"
  printf 'Other\n' >"$work/win/b.txt"
  # Job control, so that the background job does not start with Ctrl-C ignored.
  set -m
  "$cli" --rules "$work/watch.mdb" --watch "$work/win,$work/win/out" \
    >"$work/watch.out" 2>"$work/watch.err" &
  pid=$!
  # Whatever fails below, the watching process does not outlive the test.
  trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  until_true "the first run" same_as_full_run 1
  [[ $(head -n 1 "$work/watch.err") == "watching '$work/win/' and '$work/watch.mdb' for changes; Ctrl-C to stop" ]] ||
    fail "the first line does not say what is watched: $(head -n 1 "$work/watch.err")"
  printf 'Second\nmore\n' >"$work/win/a.txt"
  if until_true "the run after an edit" same_as_full_run 2; then
    grep -q Second "$work/win/out/index.html" || fail "the index kept the old title"
  fi
  rules "$work/watch-new.mdb" "UPDATE GlobalDefs SET Content='<HTML lang>' WHERE ID='Header';"
  mv "$work/watch-new.mdb" "$work/watch.mdb"
  if until_true "the run after new rules" same_as_full_run 3; then
    grep -q 'HTML lang' "$work/win/out/lwb.htm" || fail "the new rules were not used"
  fi
  kill -INT "$pid"
  until_true "the end after Ctrl-C" watch_ended
  wait "$pid"
  status=$?
  set +m
  [[ $status == 0 ]] || fail "exit status $status after Ctrl-C; stderr: $(cat "$work/watch.err")"
  [[ -z $(find "$work/win" -name '.loomwick-*' ! -name .loomwick.manifest) ]] ||
    fail "half-written files left: $(find "$work/win" -name '.loomwick-*')"
  [[ ! -s $work/watch.out ]] || fail "wrote to stdout: $(cat "$work/watch.out")"
}

# --watch over a tree: an edit two levels down, and a file in a folder made after the start, each
# give a run that equals a full run.
case_watch_tree() {
  rules "$work/watch.mdb" "INSERT INTO GlobalDefs VALUES ('Subfolders', 'mirror');"
  mkdir -p "$work/win/guide/deep"
  printf 'First\n' >"$work/win/a.txt"
  printf 'Deep\n' >"$work/win/guide/deep/b.txt"
  set -m
  # The output folder lies apart: the full run to compare with would read one inside as input.
  "$cli" --rules "$work/watch.mdb" --watch "$work/win,$work/wout" \
    >"$work/watch.out" 2>"$work/watch.err" &
  pid=$!
  trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  until_true "the first run" same_as_full_run 1 "$work/wout"
  printf 'Deeper\n' >"$work/win/guide/deep/b.txt"
  if until_true "the run after an edit two levels down" same_as_full_run 2 "$work/wout"; then
    grep -rq Deeper "$work/wout/guide/deep" || fail "the page two levels down was not made again"
  fi
  mkdir "$work/win/later"
  printf 'Later\n' >"$work/win/later/c.txt"
  if until_true "the run after a new folder" same_as_full_run 3 "$work/wout"; then
    grep -rq Later "$work/wout/later" || fail "the file in the new folder was not converted"
  fi
  kill -INT "$pid"
  until_true "the end after Ctrl-C" watch_ended
  wait "$pid"
  status=$?
  set +m
  [[ $status == 0 ]] || fail "exit status $status after Ctrl-C; stderr: $(cat "$work/watch.err")"
}

"case_$case_name"
if ((failures)); then
  echo "$case_name: $failures failure(s)"
  exit 1
fi
echo "$case_name: passed"
