#!/usr/bin/env bash
# End-to-end checks of loomwick-cli: exit status, what reaches stderr, what is written.
set -u
cli=$1 sqlite=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_STATUS ARGS...: runs the CLI, keeps stderr in $err and stdout in $out.
run() {
  local expected=$1; shift
  "$cli" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
  [[ $status == "$expected" ]] || fail "loomwick-cli $* exited $status, expected $expected; stderr: $err"
}
contains() { [[ $1 == *"$2"* ]] || fail "expected to find '$2' in: $1"; }

schema="CREATE TABLE GlobalDefs (ID TEXT, Content TEXT);
CREATE TABLE FileTypes (Identifier TEXT, Description TEXT, \"Title Line\" INTEGER,
  \"End of Line\" TEXT, BeginSection TEXT, EndSection TEXT, GroupID TEXT);
CREATE TABLE Groups (GroupID TEXT, Header TEXT, Footer TEXT);
CREATE TABLE Constraints (FileType TEXT, Type INTEGER, \"Search String\" TEXT,
  \"Replace String\" TEXT, RFirst TEXT, RLast TEXT, CaseSensitive INTEGER);
INSERT INTO GlobalDefs VALUES ('EndofLine','<P>'),('Header','<HTML>'),('Footer','</HTML>'),
  ('IndexPageName','index.html');
INSERT INTO FileTypes VALUES ('TXT','text',1,'','','','TEXT');
INSERT INTO Groups VALUES ('TEXT','<H2>Text</H2>','');"
"$sqlite" "$work/rules.mdb" "$schema"
mkdir -p "$work/in"
printf 'Title & more\r\nbody\r\n' >"$work/in/notes.txt"

run 0 --help
contains "$out" "usage: loomwick-cli"
run 0 --version
contains "$out" "1.0"
run 2 --bogus
contains "$err" "unknown option '--bogus'"
run 2 --jobs 0 in,out
contains "$err" "--jobs"

# A run: pages and index written, one summary line, status 0.
run 0 --rules "$work/rules.mdb" -- "$work/in,$work/out"
[[ -f $work/out/lwnotes.htm && -f $work/out/index.html ]] || fail "pages missing"
[[ $(cat "$work/out/lwnotes.htm") == $'<HTML>\r\n<TITLE>Title & more</TITLE><P>\r\nbody<P>\r\n</HTML>\r' ]] ||
  fail "page content: $(od -c "$work/out/lwnotes.htm" | head)"
contains "$err" "1 page written; index page: $work/out/index.html; 0 errors"
[[ $err != *Processing* ]] || fail "progress shown on a pipe: $err"

# The session may come in several words, joined by single spaces; --quiet prints nothing.
rm -rf "$work/out"
run 0 --rules "$work/rules.mdb" --quiet "$work/in," "$work/out"
[[ -f $work/out/lwnotes.htm ]] || fail "two-word session did not run"
[[ -z $err ]] || fail "--quiet printed: $err"

# Refused session texts: status 2 with the run's message, nothing read.
run 2 --rules "$work/rules.mdb" "$work/in"
contains "$err" "You must specify both an input and output path"
run 2 --rules "$work/rules.mdb" "$work/in, "
contains "$err" "You must specify both an input and output path"
run 2 --rules "$work/rules.mdb" "$work/in,$work/in/"
contains "$err" "The output folder must not be the input folder"

# Errors: status 1, the message names the path, nothing written.
run 1 --rules "$work/rules.mdb" "$work/nowhere,$work/out2"
contains "$err" "$work/nowhere"
[[ ! -e $work/out2 ]] || fail "output folder created for a missing input folder"
run 1 --rules "$work/missing.mdb" "$work/in,$work/out3"
contains "$err" "$work/missing.mdb"
contains "$err" "--init-rules"
[[ ! -e $work/out3 && ! -e $work/missing.mdb ]] || fail "a failed run wrote something"

# An unknown rule Type: "Error condition" per line with file and line, status still 0.
cp "$work/rules.mdb" "$work/bad.mdb"
"$sqlite" "$work/bad.mdb" "INSERT INTO Constraints VALUES ('GEN', 9, 'a', 'b', ' ', ' ', 1);"
run 0 --rules "$work/bad.mdb" --quiet "$work/in,$work/out4"
contains "$err" "notes.txt:1: Error condition (constraint row 1 has Type 9)"
contains "$err" "notes.txt:2: Error condition (constraint row 1 has Type 9)"

# A refused IndexPageName: status 1, pages still written.
cp "$work/rules.mdb" "$work/badindex.mdb"
"$sqlite" "$work/badindex.mdb" "UPDATE GlobalDefs SET Content = '../x.htm' WHERE ID = 'IndexPageName';"
run 1 --rules "$work/badindex.mdb" "$work/in,$work/out5"
contains "$err" "IndexPageName"
[[ -f $work/out5/lwnotes.htm && ! -e $work/x.htm ]] || fail "index name refusal"

# --init-rules makes a usable database once, and refuses to overwrite it.
run 0 --init-rules "$work/new.mdb"
[[ $("$sqlite" "$work/new.mdb" "SELECT Content FROM GlobalDefs WHERE ID = 'IndexPageName'") == index.html ]] ||
  fail "--init-rules defaults"
run 1 --init-rules "$work/new.mdb"
contains "$err" "$work/new.mdb"
run 0 --rules "$work/new.mdb" --quiet "$work/in,$work/out6"
[[ -f $work/out6/index.html ]] || fail "run with a new database"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cli checks passed"
