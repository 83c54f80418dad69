# Shared by the fault scripts (sourced): arguments, a temporary work folder, checks, and rules
# databases built field by field so that a case can leave any table or field out.
#   SCRIPT CASE LOOMWICK_CLI SQLITE3
set -u
case_name=$1 cli=$2 sqlite=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/loomwick-faults.XXXXXX")
io=$work/.io
mkdir "$io"
cleanups=()
cleanup() {
  local step
  for step in "${cleanups[@]}"; do eval "$step"; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
skip() {
  echo "SKIP [$case_name]: $*"
  exit 77
}
note() { echo "$case_name: $*"; }
finish() {
  if ((failures)); then
    echo "$case_name: $failures failure(s)"
    exit 1
  fi
  echo "$case_name: passed"
  exit 0
}

# A command the CLI is started through by run_cli, e.g. to run it under other limits.
cli_wrapper=()

# run_cli EXPECTED_STATUS ARGS...: runs the CLI (ended after 120 s, so a hang fails instead of
# stalling CI); leaves its status in $status and its stderr in $err.
run_cli() {
  local expected=$1
  shift
  timeout -s KILL 120 ${cli_wrapper[@]+"${cli_wrapper[@]}"} "$cli" "$@" >"$io/stdout" 2>"$io/stderr"
  status=$?
  err=$(<"$io/stderr")
  if [[ $status == 137 ]]; then
    fail "loomwick-cli $* did not finish within 120 s"
  elif [[ $status != "$expected" ]]; then
    fail "loomwick-cli $* exited $status, expected $expected; stderr: ${err:0:2000}"
  fi
}
contains() { [[ $1 == *"$2"* ]] || fail "expected '$2' in: ${1:0:2000}"; }
matches() { [[ $1 =~ $2 ]] || fail "expected /$2/ in: ${1:0:2000}"; }

# Names in a folder, sorted, one per line: the visible ones or the hidden ones.
visible_files() { (cd "$1" && LC_ALL=C ls -1 | LC_ALL=C sort); }
hidden_files() { (cd "$1" && LC_ALL=C ls -1A | grep '^\.' | LC_ALL=C sort); }
same_files() {
  local got
  got=$(visible_files "$1" | tr '\n' ' ')
  [[ $got == "$2" ]] || fail "files in $1: '$got', expected '$2'"
}
# A stamp of everything under FOLDER but EXCEPT (names, sizes, modification times), to prove that
# a run changed nothing there.
tree_stamp() {
  find "$1" -path "$io" -prune -o -path "${2:-/nonexistent}" -prune -o -printf '%p %s %T@\n' |
    LC_ALL=C sort | cksum
}

tables=(GlobalDefs FileTypes Groups Constraints)
declare -A fields=(
  [GlobalDefs]='ID|Content'
  [FileTypes]='Identifier|Description|Title Line|End of Line|BeginSection|EndSection|GroupID'
  [Groups]='GroupID|Header|Footer'
  [Constraints]='FileType|Type|Search String|Replace String|RFirst|RLast|CaseSensitive'
)

# schema_sql [LEAVE_OUT]: the CREATE statements; LEAVE_OUT is a table name or "Table.Field".
schema_sql() {
  local leave_out=${1:-} table field columns
  for table in "${tables[@]}"; do
    [[ $table == "$leave_out" ]] && continue
    columns=""
    IFS='|' read -r -a list <<<"${fields[$table]}"
    for field in "${list[@]}"; do
      [[ "$table.$field" == "$leave_out" ]] && continue
      case $field in
        "Title Line" | Type | CaseSensitive) columns+="${columns:+, }\"$field\" INTEGER" ;;
        *) columns+="${columns:+, }\"$field\" TEXT" ;;
      esac
    done
    echo "CREATE TABLE $table ($columns);"
  done
}

default_settings="INSERT INTO GlobalDefs VALUES ('EndofLine', '<P>'), ('Header', '<HTML>'),
  ('Footer', '</HTML>'), ('IndexPageName', 'index.html');"

# make_rules FILE [SQL...]: a rules database with the default settings and the given rows.
make_rules() {
  local file=$1
  shift
  { schema_sql; echo "$default_settings"; printf '%s\n' "$@"; } | "$sqlite" "$file" ||
    fail "could not build the rules database $file"
}

# mount_tmpfs FOLDER OPTIONS: a small file system that CI's root cannot write past; skips the
# case where mounting is not allowed.
mount_tmpfs() {
  mkdir -p "$1"
  local reason
  if ! reason=$(mount -t tmpfs -o "$2" loomwick-faults "$1" 2>&1); then
    skip "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): ${reason:-mount failed}"
  fi
  cleanups+=("umount '$1'")
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
