#!/usr/bin/env bash
# Fault cases, end to end through loomwick-cli:  faults.sh CASE LOOMWICK_CLI SQLITE3
# Whatever goes wrong, a run must say what and where, exit with the documented status, and leave
# no half-written page and nothing outside its output folder.
source "$(dirname "$0")/lib.sh"

page_rules=(
  "INSERT INTO FileTypes VALUES ('TXT', 'text', 1, '', '<BODY>', '</BODY>', 'TEXT');"
  "INSERT INTO Groups VALUES ('TEXT', '<H2>Text</H2>', '</UL>');"
  "INSERT INTO Constraints VALUES ('GEN', 1, '&', '&amp;', ' ', ' ', 1);"
  "INSERT INTO Constraints VALUES ('TXT', 3, '*', '*', '<B>', '</B>', 1);"
)

# some_input FOLDER COUNT LINES: COUNT text files of LINES lines each.
some_input() {
  local folder=$1 count=$2 lines=$3 i
  mkdir -p "$folder"
  awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++)
    printf "line %d & some *bold* words to give the page a little weight\r\n", i }' >"$work/body"
  for ((i = 1; i <= count; i++)); do
    { printf 'Title %04d\r\n' "$i"; cat "$work/body"; } >"$folder/f$(printf %04d "$i").txt"
  done
}

# sums FOLDER: "name checksum_size" of each visible file (our names hold no blanks).
sums() { (cd "$1" && shopt -s nullglob && files=(*) && ((${#files[@]})) && cksum -- "${files[@]}") |
  awk '{ print $3, $1 "_" $2 }'; }

# Every visible file of OUT must be the file of the same name in the complete reference run.
declare -A reference_sums=()
load_reference() {
  local name sum
  while read -r name sum; do reference_sums[$name]=$sum; done < <(sums "$1")
}
# check_against_reference OUT WHAT [SKIP_NAME]
check_against_reference() {
  local out=$1 what=$2 skip_name=${3:-} name sum
  while read -r name sum; do
    if [[ $name == "$skip_name" ]]; then
      continue
    elif [[ -z ${reference_sums[$name]:-} ]]; then
      fail "$what: unexpected file $name"
    elif [[ ${reference_sums[$name]} != "$sum" ]]; then
      fail "$what: $name is not the complete page ($(tail -c 20 "$out/$name" | od -c | head -2))"
    fi
  done < <(sums "$out")
}

case_kill_during_run() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 300 700
  local start elapsed
  start=$(now_ms)
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/reference"
  elapsed=$(($(now_ms) - start))
  load_reference "$work/reference"
  [[ ${#reference_sums[@]} == 301 ]] || fail "reference run wrote ${#reference_sums[@]} files"

  # Signal moments spread over the whole run, the index page included; bounded in total time.
  # Every third run gets SIGTERM instead, which the program answers by stopping between lines and
  # cleaning up after itself.
  local budget_end=$(($(now_ms) + 35000)) kills=0 terms=0 leftovers=0 pid delay jobs signal
  while ((kills + terms < 40 && (kills + terms < 12 || $(now_ms) < budget_end))); do
    rm -rf "$work/out"
    jobs=$(((kills + terms) % 2 + 1))
    signal=KILL
    (((kills + terms) % 3 == 2)) && signal=TERM
    delay=$((RANDOM % (elapsed + elapsed / 10 + 1)))
    "$cli" --rules "$work/rules.mdb" --quiet --jobs "$jobs" "$work/in,$work/out" 2>"$io/signalled" &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -"$signal" "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    status=$?
    local what="SIG$signal after ${delay} ms (jobs $jobs)"
    if [[ $signal == KILL ]]; then
      kills=$((kills + 1))
    else
      terms=$((terms + 1))
      # 0: it had finished; 1: it stopped and said so; 143: it had not yet set up its handler.
      case $status in
        0 | 143) ;;
        1) grep -q "^stopped: " "$io/signalled" || fail "$what: exit 1 without saying it stopped: $(head -c 300 "$io/signalled")" ;;
        *) fail "$what: exit status $status" ;;
      esac
    fi
    [[ -d $work/out ]] || continue
    check_against_reference "$work/out" "$what"
    # Only a temporary name may hold an unfinished file, and it is hidden from the next run. A
    # run that could clean up leaves none.
    while read -r name; do
      [[ -z $name ]] && continue
      [[ $name =~ ^\.loomwick-[A-Za-z0-9_]+$ ]] || fail "$what: unexpected hidden file $name"
      [[ $signal == KILL ]] || fail "$what: temporary file $name left behind"
      leftovers=$((leftovers + 1))
    done < <(hidden_files "$work/out")
    [[ $("$sqlite" "$work/rules.mdb" "PRAGMA integrity_check") == ok ]] ||
      fail "$what: rules database damaged"
    # A new run over what a stopped one left gives the complete site.
    if (((kills + terms) % 5 == 0)); then
      run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
      check_against_reference "$work/out" "run after $what"
      [[ $(visible_files "$work/out" | wc -l) == 301 ]] || fail "run after $what is incomplete"
    fi
  done
  note "$kills SIGKILLs and $terms SIGTERMs over a ${elapsed} ms run;" \
    "$leftovers temporary files left by killed runs"
}

case_kill_during_init_rules() {
  local start elapsed i delay pid
  start=$(now_ms)
  run_cli 0 --init-rules "$work/timing.mdb"
  elapsed=$(($(now_ms) - start + 1))
  for ((i = 0; i < 60; i++)); do
    rm -rf "$work/db" && mkdir "$work/db"
    delay=$((RANDOM % (elapsed + 1)))
    "$cli" --init-rules "$work/db/rules.mdb" 2>/dev/null &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # Either no database yet, or a whole one: four tables, four settings, no damage; and nothing
    # else beside it, neither a half-made copy nor a journal.
    local left
    left=$(ls -A "$work/db" | tr '\n' ' ')
    [[ -z $left || $left == "rules.mdb " ]] || fail "killed --init-rules left: $left"
    if [[ -e $work/db/rules.mdb ]]; then
      [[ $("$sqlite" "$work/db/rules.mdb" "PRAGMA integrity_check") == ok ]] ||
        fail "killed --init-rules left a damaged database"
      [[ $("$sqlite" "$work/db/rules.mdb" "SELECT count(*) FROM sqlite_master WHERE type = 'table';
          SELECT count(*) FROM GlobalDefs;" 2>&1 | tr '\n' ' ') == "4 4 " ]] ||
        fail "killed --init-rules left an incomplete database"
    else
      run_cli 0 --init-rules "$work/db/rules.mdb"
    fi
  done
  note "60 kills over a ${elapsed} ms --init-rules"
}

# An import killed at any moment leaves the database it replaces either as it was or holding all
# the new rows, undamaged, and a new database either absent or whole.
case_kill_during_import_rules() {
  local start elapsed i delay pid target count left
  make_rules "$work/big.mdb"
  awk 'BEGIN { print "BEGIN;"; for (i = 0; i < 20000; i++)
    printf "INSERT INTO Constraints VALUES (\x27GEN\x27, 1, \x27w%d\x27, \x27x%d\x27, \x27 \x27, \x27 \x27, 1);\n", i, i
    print "COMMIT;" }' | "$sqlite" "$work/big.mdb"
  run_cli 0 --export-rules "$work/big.mdb" "$work/big.toml"
  make_rules "$work/old.mdb" "${page_rules[@]}"
  start=$(now_ms)
  cp "$work/old.mdb" "$work/timing.mdb"
  run_cli 0 --import-rules "$work/big.toml" "$work/timing.mdb"
  elapsed=$(($(now_ms) - start + 1))
  for ((i = 0; i < 60; i++)); do
    rm -rf "$work/db" && mkdir "$work/db"
    target=$work/db/new.mdb
    if ((i % 2)); then target=$work/db/rules.mdb && cp "$work/old.mdb" "$target"; fi
    delay=$((RANDOM % (elapsed + 1)))
    "$cli" --import-rules "$work/big.toml" "$target" 2>/dev/null &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # A killed transaction may leave its journal: the next connection rolls a hot one back, and
    # one killed before it held anything is no journal at all to SQLite.
    left=$(ls -A "$work/db" | grep -v -- '-journal$' | tr '\n' ' ')
    if ((i % 2)); then
      [[ $left == "rules.mdb " ]] || fail "killed import into a database left: $left"
    else
      [[ -z $left || $left == "new.mdb " ]] || fail "killed import into a new file left: $left"
      [[ -e $target ]] || continue
    fi
    [[ $("$sqlite" "$target" "PRAGMA integrity_check") == ok ]] ||
      fail "killed --import-rules left a damaged database"
    count=$("$sqlite" "$target" "SELECT count(*) FROM Constraints")
    [[ $count == 20000 || ($count == 2 && $target == */rules.mdb) ]] ||
      fail "killed --import-rules left $count constraints in $(basename "$target")"
  done
  note "60 kills over a ${elapsed} ms --import-rules of 20,000 rules"
}

# Naming a finished page by its descriptor takes a privilege most users lack on kernels before
# 6.10; there the run names pages through /proc instead, and must write the same site, fresh and
# over an earlier one.
case_pages_named_without_privilege() {
  ((EUID == 0)) || skip "needs root to drop the privilege"
  command -v setpriv >/dev/null || skip "needs setpriv"
  setpriv --bounding-set -dac_read_search true 2>/dev/null || skip "setpriv cannot drop it here"
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 5 20
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/reference"
  load_reference "$work/reference"
  cli_wrapper=(setpriv --bounding-set -dac_read_search)
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/site"
  check_against_reference "$work/site" "without the privilege"
  # Over the same site: one input changed, the others give the pages already there.
  printf 'changed\r\n' >>"$work/in/f0002.txt"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/site"
  cli_wrapper=()
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/reference2"
  load_reference "$work/reference2"
  check_against_reference "$work/site" "over an earlier site without the privilege"
  [[ -z $(hidden_files "$work/site") ]] || fail "temporary files left: $(hidden_files "$work/site")"
}

case_output_is_a_file() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 2 3
  printf 'keep me\n' >"$work/file"
  ln -s "$work/nowhere" "$work/dangling"
  ln -s "$work/file" "$work/filelink"
  local out stamp
  for out in "$work/file" "$work/file/site" "$work/dangling" "$work/filelink" "$work/filelink/site"; do
    stamp=$(tree_stamp "$work")
    run_cli 1 --rules "$work/rules.mdb" "$work/in,$out"
    contains "$err" "${out%/site}"
    [[ $(tree_stamp "$work") == "$stamp" ]] || fail "output $out: something was written"
  done
  [[ $(<"$work/file") == "keep me" ]] || fail "the file in the output's place was changed"
}

case_full_device() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 12 600
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/reference"
  load_reference "$work/reference"
  mount_tmpfs "$work/device" size=256k
  run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/device/site"
  contains "$err" "No space left on device"
  # The index lists only the pages that fitted; it is checked below.
  check_against_reference "$work/device/site" "full device" index.html
  [[ -z $(hidden_files "$work/device/site") ]] || fail "temporary files left on the full device"

  # Each page that is there has its index link, and each error is a page or the index.
  local pages missing errors
  pages=$(visible_files "$work/device/site" | grep -c '^lw')
  missing=$((12 - pages))
  ((pages > 0 && missing > 0)) || fail "the device did not fill part way ($pages pages written)"
  errors=$(grep -c '^error:' <<<"$err")
  if [[ -f $work/device/site/index.html ]]; then
    [[ $(grep -c 'HREF' "$work/device/site/index.html") == "$pages" ]] ||
      fail "index links differ from the pages written"
    ((errors == missing)) || fail "$errors errors for $missing missing pages"
  else
    ((errors == missing + 1)) || fail "$errors errors for $missing missing pages and the index"
  fi
  while read -r line; do
    [[ $line == error:* && $line != *"$work/device/site/"* ]] && fail "error names no file: $line"
  done <<<"$err"
  note "$pages of 12 pages fitted"
}

case_read_only_device() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 3 3
  mount_tmpfs "$work/readonly" ro,size=64k
  local out
  for out in "$work/readonly" "$work/readonly/site"; do
    run_cli 1 --rules "$work/rules.mdb" "$work/in,$out"
    matches "$err" "Read-only file system"
    contains "$err" "$out"
  done
  [[ -z $(ls -A "$work/readonly") ]] || fail "something was written on the read-only device"
}

case_input_folder_oddities() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  mkdir -p "$work/in/sub.txt"
  printf 'a\r\n' >"$work/in/a.txt"
  printf 'inner\r\n' >"$work/in/sub.txt/inner.txt"
  printf 'hidden\r\n' >"$work/in/.hidden.txt"
  printf 'outside\r\n' >"$work/outside.txt"
  mkfifo "$work/in/fifo.txt"
  ln -s "$work/in/gone.txt" "$work/in/dangling.txt"
  ln -s "$work/in/sub.txt" "$work/in/folderlink.txt"
  ln -s "$work/outside.txt" "$work/in/link.txt"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  # The subfolder is the only one said: as one not read, under Subfolders=skip.
  [[ $err == "1 subfolder of '$work/in/' was not read; set Subfolders=mirror to include them" ]] ||
    fail "odd entries of the input folder were reported: $err"
  same_files "$work/out" "index.html lwa.htm lwlink.htm "
  [[ $(<"$work/out/lwlink.htm") == $'<HTML>\r\n<BODY>\r\n<TITLE>outside</TITLE><P>\r\n</BODY>\r\n</HTML>\r' ]] ||
    fail "page of the linked file: $(od -c "$work/out/lwlink.htm" | head -3)"
  [[ $(grep -c HREF "$work/out/index.html") == 2 ]] || fail "index: $(<"$work/out/index.html")"
}

case_unreadable_input() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  mkdir -p "$work/in"
  printf 'a\r\n' >"$work/in/a.txt"
  printf 'c\r\n' >"$work/in/c.txt"
  # A regular file that even root cannot read: every read of it fails with EIO.
  ln -s /proc/self/mem "$work/in/mem.txt"
  run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/out"
  contains "$err" "$work/in/mem.txt"
  contains "$err" "2 files converted into 2 pages"
  same_files "$work/out" "index.html lwa.htm lwc.htm "
  [[ -z $(hidden_files "$work/out") ]] || fail "temporary file left for the unreadable input"
  [[ $(<"$work/out/index.html") != *lwmem* ]] || fail "index links the unreadable file"
}

case_bad_rules_database() {
  mkdir -p "$work/in"
  printf 'a\r\n' >"$work/in/a.txt"
  local db="$work/rules.mdb" label expected leave_out table field
  # check_refused LABEL EXPECTED_REASON_REGEX: exit 1, the file and the reason named, nothing
  # written: no output folder, the database untouched, no journal beside it.
  check_refused() {
    local before after
    before=$(tree_stamp "$work")
    run_cli 1 --rules "$db" "$work/in,$work/out"
    contains "$err" "'$db'"
    matches "$err" "$2"
    after=$(tree_stamp "$work")
    [[ $before == "$after" ]] || fail "$1: the failed run wrote something"
    rm -rf "$db"
  }

  check_refused missing "does not exist.*--init-rules"
  : >"$db" && check_refused empty "empty"
  head -c 4096 /dev/urandom >"$db" &&
    check_refused random_bytes "neither an SQLite rules database nor TOML text"
  { printf '\x00\x01\x00\x00Standard Jet DB\x00'; head -c 2000 /dev/zero; } >"$db" &&
    check_refused access_header "Access"
  { printf 'SQLite format 3\x00'; head -c 4080 /dev/urandom; } >"$db" &&
    check_refused sqlite_header_then_noise "not an SQLite database|damaged|malformed"
  # A header whose versions say WAL mode: SQLite would make its journal files beside it before
  # finding that the rest of the header is no database's.
  { printf 'SQLite format 3\x00\x10\x00\x02\x02'; head -c 4076 /dev/zero; } >"$db" &&
    check_refused wal_header_then_nothing "not an SQLite database"
  # A whole WAL-mode header and no database after it: the journal files SQLite makes before it
  # finds the damage go with the failed run.
  { printf 'SQLite format 3\x00\x10\x00\x02\x02\x00\x40\x20\x20'; head -c 4072 /dev/zero; } >"$db"
  run_cli 1 --rules "$db" "$work/in,$work/out"
  matches "$err" "damaged|not an SQLite database"
  [[ ! -e $db-wal && ! -e $db-shm ]] || fail "journal files left beside a damaged database"
  rm -f "$db"
  mkdir "$db" && check_refused folder "folder"
  mkfifo "$db" && check_refused fifo "not a regular file"

  # A valid database cut short.
  make_rules "$db" "${page_rules[@]}" \
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
     INSERT INTO Constraints SELECT 'X' || i, 1, 'a', 'b', ' ', ' ', 1 FROM n;"
  truncate -s $(($(stat -c %s "$db") / 2)) "$db"
  check_refused truncated "damaged|malformed|not an SQLite database"

  for table in "${tables[@]}"; do
    { schema_sql "$table"; [[ $table == GlobalDefs ]] || echo "$default_settings"; } |
      "$sqlite" "$db"
    check_refused "no_$table" "has no table $table"
    IFS='|' read -r -a list <<<"${fields[$table]}"
    for field in "${list[@]}"; do
      { schema_sql "$table.$field"; } | "$sqlite" "$db"
      check_refused "no_$table.$field" "table $table has no field \"$field\""
    done
  done
}

# start_writer SQL: a second connection (the sqlite3 shell) that runs SQL and keeps its
# transaction open until stop_writer.
start_writer() {
  mkfifo "$work/writer"
  # The writer waits for locks: its BEGIN can meet the probe below mid-transaction, and
  # without a timeout it would fail at once and never hold the lock.
  "$sqlite" -cmd ".timeout 60000" "$work/rules.mdb" <"$work/writer" >/dev/null 2>&1 &
  writer_pid=$!
  exec {writer_fd}>"$work/writer"
  echo "$1" >&"$writer_fd"
  local tries=0
  # Once the writer holds its lock, a second writer cannot start.
  while "$sqlite" -cmd ".timeout 0" "$work/rules.mdb" "BEGIN IMMEDIATE; ROLLBACK;" 2>/dev/null; do
    # Generous: on a loaded machine the writer process may take seconds to start.
    ((++tries < 3000)) || { fail "the writer never took its lock"; break; }
    sleep 0.01
  done
}
stop_writer() {
  echo "ROLLBACK;" >&"$writer_fd"
  exec {writer_fd}>&-
  wait "$writer_pid"
  rm -f "$work/writer"
}

case_locked_rules_database() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  mkdir -p "$work/in"
  printf 'a\r\n' >"$work/in/a.txt"

  # A writer in the middle of its changes: the run reads the last committed rules.
  start_writer "BEGIN IMMEDIATE; UPDATE GlobalDefs SET Content = '<UNCOMMITTED>' WHERE ID = 'Header';"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  stop_writer
  [[ $(head -c 8 "$work/out/lwa.htm" | od -An -c | tr -s ' ') == " < H T M L > \r \n" ]] ||
    fail "the run saw another connection's uncommitted change"

  # A writer holding the file exclusively: the run gives up with a clear message.
  start_writer "BEGIN EXCLUSIVE;"
  local before
  before=$(tree_stamp "$work/in")
  run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/out2"
  stop_writer
  contains "$err" "'$work/rules.mdb'"
  contains "$err" "locked"
  [[ ! -e $work/out2 ]] || fail "a run on a locked database created its output folder"
  [[ $(tree_stamp "$work/in") == "$before" ]] || fail "a run on a locked database wrote"
  [[ $("$sqlite" "$work/rules.mdb" "PRAGMA integrity_check") == ok ]] || fail "database damaged"
}

case_index_page_name() {
  mkdir -p "$work/in"
  printf 'a\r\n' >"$work/in/a.txt"
  local name i=0 before tmp_before
  tmp_before=$(stat -c '%s %Y' /tmp/x.htm 2>/dev/null || echo absent)
  for name in "../x.htm" "/tmp/x.htm" "sub/x.htm" ".." "." ""; do
    i=$((i + 1))
    rm -f "$work/rules.mdb"
    make_rules "$work/rules.mdb" "${page_rules[@]}" \
      "UPDATE GlobalDefs SET Content = '$name' WHERE ID = 'IndexPageName';"
    mkdir -p "$work/site$i/out"
    before=$(tree_stamp "$work" "$work/site$i")
    run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/site$i/out"
    contains "$err" "IndexPageName"
    contains "$err" "'$name'"
    same_files "$work/site$i/out" "lwa.htm "
    [[ $(ls -A "$work/site$i") == out ]] || fail "IndexPageName '$name': wrote beside the output"
    [[ $(tree_stamp "$work" "$work/site$i") == "$before" ]] ||
      fail "IndexPageName '$name': wrote outside the output folder"
  done
  [[ $(stat -c '%s %Y' /tmp/x.htm 2>/dev/null || echo absent) == "$tmp_before" ]] ||
    fail "/tmp/x.htm was written"
}

# Output paths that name the input folder in another spelling, before or after creation: refused
# with exit status 2, and nothing is created anywhere.
case_same_folder() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 2 3
  mkdir -p "$work/in/sub" "$work/other"
  ln -s "$work/in" "$work/inlink"
  ln -s "$work/in/sub" "$work/sublink"
  ln -s "$work" "$work/worklink"
  local out stamp
  for out in "$work/in" "$work/in/" "$work/in/." "$work/in/new/.." "$work/in/new/deeper/../.." \
    "$work/inlink" "$work/inlink/new/.." "$work/sublink/.." "$work/worklink/in/x/.." \
    "$work/other/../in" "$work/new/../in/sub/new/../.."; do
    stamp=$(tree_stamp "$work")
    run_cli 2 --rules "$work/rules.mdb" "$work/in,$out"
    [[ $err == "The output folder must not be the input folder" ]] ||
      fail "output $out: stderr '$err'"
    [[ $(tree_stamp "$work") == "$stamp" ]] || fail "output $out: something was created"
  done
  # Spellings that only look alike are fine.
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/in/new"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/sublink/../new"
  [[ -f $work/in/new/index.html ]] || fail "the folder below the input folder was not written"
}

# One run per output folder: a second run waits for the lock (saying so once), never interleaves
# with the first, and a run holding the lock removes temporary files that killed runs left.
case_output_lock() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/a" 200 40
  some_input "$work/b" 200 40
  sed -i 's/words/WORDS/' "$work/b"/*.txt
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/a,$work/ref_a"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/b,$work/ref_b"
  mkdir -p "$work/out"

  # Held by another holder of the lock for a while.
  flock "$work/out" sleep 1.5 &
  local holder=$! start elapsed
  sleep 0.3
  start=$(now_ms)
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/a,$work/out"
  elapsed=$(($(now_ms) - start))
  wait "$holder"
  [[ $(grep -c "^waiting for another run writing to '$work/out/'\$" <<<"$err") == 1 ]] ||
    fail "the waiting run did not say so once: $err"
  ((elapsed >= 900)) || fail "the run did not wait for the lock (${elapsed} ms)"

  # Two runs at once: the site is wholly one run's or the other's.
  local round
  for round in 1 2 3; do
    rm -rf "$work/out"
    "$cli" --rules "$work/rules.mdb" --quiet --jobs 2 "$work/a,$work/out" 2>"$io/first" &
    local first=$!
    "$cli" --rules "$work/rules.mdb" --quiet --jobs 2 "$work/b,$work/out" 2>"$io/second"
    wait "$first"
    if ! diff -r -q "$work/out" "$work/ref_a" >/dev/null &&
      ! diff -r -q "$work/out" "$work/ref_b" >/dev/null; then
      fail "round $round: two runs interleaved their pages"
    fi
  done

  # Leftovers of killed runs go; other hidden files stay.
  local name
  for name in .loomwick-AbCd1234 .loomwick-00000000 .loomwick-zzzzZZZZ; do
    printf 'half a page' >"$work/out/$name"
  done
  printf 'keep' >"$work/out/.loomwick-notes"
  printf 'keep' >"$work/out/.loomwick.manifest"
  printf 'keep' >"$work/out/.htaccess"
  mkdir "$work/out/.loomwick-Folder12"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/a,$work/out"
  [[ $(hidden_files "$work/out" | tr '\n' ' ') == ".htaccess .loomwick-Folder12 .loomwick-notes .loomwick.manifest " ]] ||
    fail "hidden files after the run: $(hidden_files "$work/out" | tr '\n' ' ')"
}

# Many jobs under a small open-file limit: every page is written. Each row: soft limit, hard
# limit, jobs.
case_open_file_limit() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 600 30
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/reference"
  load_reference "$work/reference"
  local row soft hard jobs
  for row in "256 256 64" "64 256 64" "1024 1024 256" "40 40 16" "24 24 8"; do
    read -r soft hard jobs <<<"$row"
    rm -rf "$work/out"
    cli_wrapper=(bash -c 'ulimit -Sn "$0" && ulimit -Hn "$1" && shift && exec "$@"' "$soft" "$hard")
    run_cli 0 --rules "$work/rules.mdb" --quiet --jobs "$jobs" "$work/in,$work/out"
    cli_wrapper=()
    check_against_reference "$work/out" "soft $soft, hard $hard, --jobs $jobs"
    [[ $(visible_files "$work/out" | wc -l) == 601 ]] ||
      fail "soft $soft, hard $hard, --jobs $jobs: $(visible_files "$work/out" | wc -l) files"
  done
}

# A name holding a line break, a tab or another control byte must not split a message: every
# message stays one line, with such bytes shown as \n, \t or \xNN.
case_control_bytes_in_messages() {
  make_rules "$work/rules.mdb" "${page_rules[@]}" \
    "INSERT INTO Constraints VALUES ('TXT', 9, 'a', 'b', ' ', ' ', 1);"
  local name
  for name in $'two\nlines.txt' $'tab\there.txt' $'bell\a\x1b.txt' $'cr\r.txt' $'del\x7f.txt'; do
    mkdir -p "$work/in"
    printf 'a\r\n' >"$work/in/$name"
    run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
    [[ $(wc -l <"$io/stderr") == 1 ]] || fail "name $(printf %q "$name"): stderr split: $err"
    rm -rf "$work/in" "$work/out"
  done
  mkdir -p "$work/in"
  printf 'a\r\n' >"$work/in/"$'x\ny\tz\x01\x7f.txt'
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  contains "$err" 'x\ny\tz\x01\x7F.txt:1: Error condition'
  # An unusable output folder whose path holds a line break: the error names it on one line.
  printf 'file' >"$work/"$'bad\nout'
  run_cli 1 --rules "$work/rules.mdb" "$work/in,$work/"$'bad\nout'
  contains "$err" "'$work/bad\nout/'"
  [[ $(wc -l <"$io/stderr") == 1 ]] || fail "output folder error split: $err"
}

# The workflow flags end to end: a dry run writes nothing; an incremental run takes unchanged
# pages as they are (their times stay) and gives the bytes of a full run; --clean removes the
# stale pages it wrote, and no other file.
case_manifest_workflow() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 30 20
  touch -d '2 hours ago' "$work/in"/*.txt
  run_cli 0 --rules "$work/rules.mdb" --dry-run "$work/in,$work/out"
  [[ ! -e $work/out ]] || fail "the dry run wrote"
  [[ $(wc -l <"$io/stdout") == 31 ]] || fail "dry run printed $(wc -l <"$io/stdout") lines"
  [[ $(head -1 "$io/stdout") == $'f0001.txt\tlwf0001.htm\tTXT\tTEXT\tTitle 0001' ]] ||
    fail "dry run line: $(head -1 "$io/stdout" | od -c | head -3)"
  [[ $(tail -1 "$io/stdout") == index.html ]] || fail "dry run index line: $(tail -1 "$io/stdout")"

  run_cli 0 --rules "$work/rules.mdb" --quiet --incremental "$work/in,$work/out"
  local before after
  before=$(cd "$work/out" && stat -c '%n %Y %i' lw*)
  sleep 1.1
  printf 'Changed title\r\n' >"$work/in/f0007.txt"
  touch -d '1 hour ago' "$work/in/f0007.txt"
  rm "$work/in/f0009.txt"
  # A change younger than the clock's tick is not recorded, so the re-run below would convert it
  # again and rewrite the manifest; a user's edits are never that close to a run.
  sleep 0.1
  printf 'mine' >"$work/out/mine.htm"
  run_cli 0 --rules "$work/rules.mdb" --quiet --incremental --clean "$work/in,$work/out"
  [[ $err == "removed 'lwf0009.htm'" ]] || fail "clean said: $err"
  after=$(cd "$work/out" && stat -c '%n %Y %i' lw*)
  [[ $(comm -12 <(echo "$before") <(echo "$after") | wc -l) == 28 ]] ||
    fail "unchanged pages were rewritten: $(comm -3 <(echo "$before") <(echo "$after") | head -5)"
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/full"
  printf 'mine' >"$work/full/mine.htm"
  diff -r -q -x .loomwick.manifest "$work/out" "$work/full" >/dev/null ||
    fail "incremental output differs from a full run: $(diff -r -q -x .loomwick.manifest "$work/out" "$work/full" | head -3)"

  # Once more with nothing changed: every file, the index page and the manifest too, stays the
  # same file with the same time.
  before=$(find "$work/out" -mindepth 1 -printf '%f %i %T@\n' | sort)
  run_cli 0 --rules "$work/rules.mdb" --quiet --incremental "$work/in,$work/out"
  after=$(find "$work/out" -mindepth 1 -printf '%f %i %T@\n' | sort)
  [[ $before == "$after" ]] || fail "a re-run with no change rewrote: $(diff <(echo "$before") <(echo "$after") | head -5)"
}

# A re-run sees an input rewritten in place with its size and modification time kept (as
# `tar --mtime`, `touch -r` or a restore leave it): the change time tells. An input that is a
# link to a /proc file is converted each run, as nothing about it says when it changes.
case_incremental_sees_rewrites_in_place() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  mkdir -p "$work/in"
  printf 'Title\r\nfirst\r\n' >"$work/in/a.txt"
  printf 'Other\r\nkept\r\n' >"$work/in/b.txt"
  touch -d '1 hour ago' "$work/in/a.txt" "$work/in/b.txt"
  ln -s /proc/uptime "$work/in/up.txt"
  [[ -r /proc/uptime ]] || skip "needs /proc/uptime"
  # Stamps are trusted once the clock has moved past the inputs' change times.
  sleep 0.1
  run_cli 0 --rules "$work/rules.mdb" --incremental "$work/in,$work/out"
  contains "$(<"$work/out/lwa.htm")" first
  touch -r "$work/in/a.txt" "$work/time"
  local before after
  before=$(stat -c '%i %s %Y' "$work/in/a.txt")
  printf 'Title\r\nlater\r\n' 1<>"$work/in/a.txt"
  touch -r "$work/time" "$work/in/a.txt"
  after=$(stat -c '%i %s %Y' "$work/in/a.txt")
  [[ $before == "$after" ]] || fail "the rewrite changed inode, size or time: $before / $after"
  sleep 0.1
  run_cli 0 --rules "$work/rules.mdb" --incremental "$work/in,$work/out"
  contains "$(<"$work/out/lwa.htm")" later
  contains "$err" "2 converted, 1 unchanged"
}

# Rules text that is not a regular file is refused at once, never read or waited for.
case_rules_file_oddities() {
  some_input "$work/in" 2 3
  mkfifo "$work/fifo.toml"
  ln -s /dev/zero "$work/zero.toml"
  local name
  for name in fifo.toml zero.toml; do
    run_cli 1 --rules "$work/$name" "$work/in,$work/out"
    contains "$err" "cannot read rules file '$work/$name': it is not a regular file"
    run_cli 1 --import-rules "$work/$name" "$work/new.mdb"
    contains "$err" "it is not a regular file"
  done
  [[ ! -e $work/out && ! -e $work/new.mdb ]] || fail "a refused rules file let something be written"
}

# Worker threads the system refuses (here an address-space limit smaller than their stacks) cost
# speed only: the run says so and writes the pages of a serial run.
case_worker_threads_refused() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 40 30
  run_cli 0 --rules "$work/rules.mdb" --quiet --jobs 1 "$work/in,$work/ref"
  # Each thread reserves a stack as large as the limit says; the address space holds the program
  # and two such stacks: the signal watcher's and one worker's.
  local limited=(bash -c 'ulimit -s 300000 && ulimit -v 800000 && exec "$@"' limited)
  "${limited[@]}" "$cli" --version >/dev/null 2>&1 ||
    skip "the program does not start under an address-space limit (a sanitizer build?)"
  cli_wrapper=("${limited[@]}")
  run_cli 0 --rules "$work/rules.mdb" --quiet --jobs 4 "$work/in,$work/out"
  cli_wrapper=()
  matches "$err" "cannot start [0-9]+ of 4 worker threads \(.*\); the run goes on with [0-9]+|cannot start worker threads \(.*\); the files are converted one at a time"
  diff -r -q -x .loomwick.manifest "$work/ref" "$work/out" >/dev/null ||
    fail "pages differ from a serial run's: $(diff -r -q "$work/ref" "$work/out" | head -3)"
}

# A run that waits long for another's lock says, once, who holds it and how to stop waiting.
case_lock_holder_named() {
  make_rules "$work/rules.mdb" "${page_rules[@]}"
  some_input "$work/in" 3 3
  mkdir -p "$work/out"
  flock "$work/out" sleep 12 &
  local holder=$!
  sleep 0.3
  run_cli 0 --rules "$work/rules.mdb" --quiet "$work/in,$work/out"
  wait "$holder"
  [[ $err == "waiting for another run writing to '$work/out/'
still waiting for '$work/out/', which process $holder (flock) holds; Ctrl-C ends the wait" ]] ||
    fail "the waiting run said: $err"
}

"case_$case_name"
finish
