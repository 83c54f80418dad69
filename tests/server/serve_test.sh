#!/usr/bin/env bash
# End-to-end checks of loomwick-cli --serve through a real HTTP client (curl), one named case per
# run:   serve_test.sh CASE LOOMWICK_CLI
# Every server here listens on a free loopback port of its own (--port 0), so cases may run side
# by side; every wait is bounded.
set -u
case_name=$1 cli=$2
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
contains() { [[ $1 == *"$2"* ]] || fail "expected to find '$2' in: $1"; }

# until_true TEXT COMMAND...: polls COMMAND for up to a minute, as a loaded machine may be slow.
until_true() {
  local what=$1 tries=600
  shift
  until "$@"; do
    ((--tries > 0)) || { fail "gave up waiting for $what"; return 1; }
    sleep 0.1
  done
}

mkdir -p "$work/in"
cp "$(dirname "$0")/site-rules.toml" "$work/rules.toml"
printf 'First note\nhello from the first note\n' >"$work/in/first.txt"
printf 'Second note\nthe second\n' >"$work/in/second.txt"
printf 'SECRET outside the site\n' >"$work/secret.txt"

ready_line() { grep -m1 '^serving ' "$work/serve.err"; }
server_ready() { [[ -n $(ready_line) ]] || ! kill -0 "$pid" 2>/dev/null; }
runs_done() { grep -c '; index page: ' "$work/serve.err"; }

# start_server [ARGS...]: serves $work/in into $work/out; sets $pid, $port and $base.
start_server() {
  set -m
  "$cli" --rules "$work/rules.toml" --serve --port 0 "$@" "$work/in,$work/out" \
    >"$work/serve.out" 2>"$work/serve.err" &
  pid=$!
  set +m
  until_true "the ready line" server_ready || return 1
  local line
  line=$(ready_line) || { fail "no ready line: $(cat "$work/serve.err")"; return 1; }
  port=$(sed -E 's|.*http://127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$line")
  base="http://127.0.0.1:$port"
}

ended() { [[ $(ps -o stat= "$pid") != [^Z]* ]]; }
# stop_server: Ctrl-C, and the server ends with status 0 and nothing half-written.
stop_server() {
  kill -INT "$pid"
  until_true "the end after Ctrl-C" ended
  wait "$pid"
  local status=$?
  [[ $status == 0 ]] || fail "exit status $status after Ctrl-C; stderr: $(cat "$work/serve.err")"
  pid=
}

# fetch [CURL ARGS...] URL: sets $code, $type and $body ($work/headers holds the headers).
fetch() {
  code=$(curl -s --path-as-is --max-time 10 -D "$work/headers" -o "$work/body" -w '%{http_code}' "$@")
  type=$(grep -i '^content-type:' "$work/headers" | tr -d '\r' | cut -d' ' -f2-)
  body=$(cat "$work/body")
}
header() { grep -i "^$1:" "$work/headers" | tr -d '\r' | cut -d' ' -f2-; }

# The ready line, status codes, types and headers; pages get the script, the files keep their
# bytes; Ctrl-C ends serving and the output folder is free for the next run at once.
case_serves_the_site() {
  start_server || return
  [[ $(ready_line) == "serving '$work/out/' at $base/ (watching '$work/in/' and '$work/rules.toml'; Ctrl-C to stop)" ]] ||
    fail "ready line: $(ready_line)"
  fetch "$base/"
  [[ $code == 200 && $type == "text/html; charset=utf-8" ]] || fail "index: $code $type"
  contains "$body" 'HREF="lwfirst.htm"'
  contains "$body" '/.loomwick/events'
  [[ $(header X-Content-Type-Options) == nosniff ]] || fail "no nosniff: $(cat "$work/headers")"
  [[ $(header Cache-Control) == no-cache ]] || fail "no no-cache: $(cat "$work/headers")"
  fetch "$base/lwfirst.htm"
  [[ $code == 200 ]] || fail "page: $code"
  contains "$body" "hello from the first note"
  contains "$body" '<script>'
  ! grep -q 'script' "$work/out/lwfirst.htm" || fail "the script reached the file on disk"
  fetch -I "$base/lwfirst.htm"
  [[ $code == 200 && $body != *'<'* ]] || fail "HEAD: $code, body '$body'"
  printf 'body { color: red }' >"$work/out/site.css"
  printf 'plain' >"$work/out/notes.txt"
  printf '\x89PNG' >"$work/out/dot.png"
  fetch "$base/site.css"
  [[ $type == "text/css; charset=utf-8" && $body == "body { color: red }" ]] || fail "css: $type '$body'"
  fetch "$base/notes.txt"
  [[ $type == "text/plain; charset=utf-8" && $body == plain ]] || fail "text: $type '$body'"
  fetch "$base/dot.png"
  [[ $type == image/png ]] || fail "png: $type"
  mkdir -p "$work/out/sub"
  printf '<P>sub index' >"$work/out/sub/index.html"
  fetch "$base/sub"
  [[ $code == 301 && $(header Location) == /sub/ ]] || fail "folder without slash: $code $(header Location)"
  fetch "$base/sub/"
  [[ $code == 200 ]] || fail "folder: $code"
  contains "$body" "sub index"
  mkdir -p "$work/out/empty"
  fetch "$base/empty/"
  [[ $code == 404 ]] || fail "a folder without index page gave $code, not 404 (never a listing)"
  fetch "$base/missing.htm"
  [[ $code == 404 ]] || fail "missing: $code"
  stop_server
  local again
  again=$(timeout 20 "$cli" --rules "$work/rules.toml" "$work/in,$work/out" 2>&1)
  [[ $again != *waiting* && $again == *"; index page: "* ]] || fail "a run after the server: $again"
  [[ -z $(find "$work/out" -name '.loomwick-*' ! -name .loomwick.manifest) ]] ||
    fail "half-written files left: $(find "$work/out" -name '.loomwick-*')"
}

# No request reaches a file outside the output folder, a hidden file, or a FIFO.
case_traversal() {
  start_server || return
  mkdir -p "$work/out/sub"
  ln -s /etc "$work/out/etc"
  ln -s "$work/secret.txt" "$work/out/secret.txt"
  ln -s "$work" "$work/out/up"
  printf 'half a page' >"$work/out/.loomwick-lwfirst.htm.tmp"
  mkfifo "$work/out/fifo.htm"
  [[ -e $work/out/.loomwick.manifest ]] || fail "the served run kept no manifest to try"
  local -a attempts=(
    "/../secret.txt"
    "/sub/../../secret.txt"
    "/%2e%2e/secret.txt"
    "/%2E%2E%2Fsecret.txt"
    "/..%2fsecret.txt"
    "/sub%2f..%2f..%2fsecret.txt"
    "/%252e%252e/secret.txt"
    "/%252e%252e%252fsecret.txt"
    "/..%5csecret.txt"
    "/..\\secret.txt"
    "/%u002e%u002e/secret.txt"
    "/secret.txt%00.htm"
    "/lwfirst.htm%00"
    "/etc/passwd"
    "/etc/hostname"
    "//etc/passwd"
    "/secret.txt"
    "/up/secret.txt"
    "/.loomwick.manifest"
    "/%2eloomwick.manifest"
    "/sub/../.loomwick.manifest"
    "/.loomwick-lwfirst.htm.tmp"
    "/fifo.htm"
    "/$(printf 'a%.0s' {1..2000})"
  )
  local path
  for path in "${attempts[@]}"; do
    fetch "$base$path"
    [[ $code == 400 || $code == 404 ]] || fail "$path: status $code"
    [[ $body != *SECRET* && $body != *root:* && $body != *"half a page"* ]] ||
      fail "$path: served a file it must not: $body"
  done
  # Bytes curl will not put in a URL: a NUL and a backslash in the raw request line.
  local raw
  raw=$(printf 'GET /a\0b HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" |
    timeout 10 curl -s telnet://127.0.0.1:"$port" 2>/dev/null | head -1)
  [[ $raw == *" 400 "* || $raw == *" 404 "* ]] || fail "raw NUL: '$raw'"
  raw=$(printf 'GET /..\\secret.txt HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" |
    timeout 10 curl -s telnet://127.0.0.1:"$port" 2>/dev/null | head -1)
  [[ $raw == *" 400 "* ]] || fail "raw backslash: '$raw'"
  # Over the request line limit of the library.
  fetch "$base/$(printf 'a%.0s' {1..9000})"
  [[ $code == 414 || $code == 400 || $code == 000 ]] || fail "a 9000-byte path: $code"
  fetch "$base/lwfirst.htm"
  [[ $code == 200 ]] || fail "the server stopped answering after the attempts: $code"
  stop_server
}

# Requests for another host (DNS rebinding) and methods other than GET and HEAD are refused.
case_refusals() {
  start_server || return
  local host
  for host in "localhost:$port" "127.0.0.1:$port" "[::1]:$port" "LOCALHOST:$port"; do
    fetch -H "Host: $host" "$base/"
    [[ $code == 200 ]] || fail "Host $host: $code"
  done
  for host in "evil.example:$port" "evil.example" "127.0.0.1" "localhost:1" "127.0.0.1.evil.example:$port"; do
    fetch -H "Host: $host" "$base/"
    [[ $code == 403 && $body != *First* ]] || fail "Host $host: $code"
  done
  local method
  for method in POST PUT DELETE PATCH OPTIONS; do
    fetch -X "$method" -d 'x=1' "$base/lwfirst.htm"
    [[ $code == 405 && $(header Allow) == "GET, HEAD" ]] || fail "$method: $code, Allow $(header Allow)"
  done
  fetch "$base/lwfirst.htm"
  [[ $code == 200 ]] || fail "after the refusals: $code"
  stop_server
}

# A client that sends its request a byte a second, and one that sends nothing, lose their
# connection within seconds; the server answers others meanwhile.
case_slow_client() {
  start_server || return
  local started=$SECONDS
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    (for c in G E T ' ' / ' ' H T T P / 1 . 1 X X X X X X X X X X X X X X X X X X X X; do
      printf '%s' "$c" >&3 2>/dev/null || exit 0
      sleep 1
    done) &
    timeout 30 cat <&3 >/dev/null
  ) &
  local slow=$!
  (exec 4<>"/dev/tcp/127.0.0.1/$port" && timeout 30 cat <&4 >/dev/null) &
  local idle=$!
  sleep 1
  fetch "$base/lwfirst.htm"
  [[ $code == 200 ]] || fail "a request beside the slow client: $code"
  wait "$slow"
  local slowTime=$((SECONDS - started))
  wait "$idle"
  local idleTime=$((SECONDS - started))
  ((slowTime <= 12)) || fail "the slow client kept its connection for ${slowTime}s"
  ((idleTime <= 12)) || fail "the idle client kept its connection for ${idleTime}s"
  stop_server
}

# 200 connections at once all get the page.
case_many_connections() {
  start_server || return
  local urls=() k
  for ((k = 0; k < 200; k++)); do urls+=(-o /dev/null "$base/lwfirst.htm?$k"); done
  local codes
  codes=$(curl -s --path-as-is --max-time 60 -Z --parallel-max 200 --parallel-immediate \
    -w '%{http_code}\n' "${urls[@]}")
  local ok
  ok=$(grep -c '^200$' <<<"$codes")
  [[ $ok == 200 ]] || fail "$ok of 200 answered 200: $(sort <<<"$codes" | uniq -c | tr '\n' ' ')"
  fetch "$base/lwfirst.htm"
  [[ $code == 200 ]] || fail "afterwards: $code"
  stop_server
}

events_seen() { grep -c '^event: run' "$work/events"; }
# An edit brings a run event and the new page; broken rules bring an event with the errors, and
# mended ones an event without.
case_live_reload() {
  start_server || return
  curl -s -N --max-time 60 "$base/.loomwick/events" >"$work/events" &
  local listener=$!
  until_true "the event stream" grep -q '^retry:' "$work/events"
  printf 'First note\nnow with new words\n' >"$work/in/first.txt"
  until_true "the run event after an edit" eval '(($(events_seen) >= 1))'
  grep -q '^data: {"changed":true,"errors":\[\]}' "$work/events" ||
    fail "event: $(cat "$work/events")"
  fetch "$base/lwfirst.htm"
  contains "$body" "now with new words"
  cp "$work/rules.toml" "$work/good.toml"
  printf '[[GlobalDefs]\nbroken\n' >>"$work/rules.toml"
  until_true "the run event of broken rules" eval '(($(events_seen) >= 2))'
  [[ $(grep '^data: ' "$work/events" | tail -1) == *'"errors":["error: '*rules.toml* ]] ||
    fail "errors event: $(cat "$work/events")"
  cp "$work/good.toml" "$work/rules.toml"
  until_true "the run event of mended rules" eval '(($(events_seen) >= 3))'
  [[ $(grep '^data: ' "$work/events" | tail -1) == *'"errors":[]'* ]] ||
    fail "mended event: $(cat "$work/events")"
  # A run that changes nothing sends nothing.
  touch "$work/in/second.txt"
  local runs
  runs=$(runs_done)
  until_true "the run after touch" eval '(($(runs_done) > runs))'
  sleep 0.5
  (($(events_seen) == 3)) || fail "an event for a run that changed nothing: $(cat "$work/events")"
  kill "$listener" 2>/dev/null
  wait "$listener" 2>/dev/null
  stop_server
}

# A port another server holds is an error that names it.
case_port_taken() {
  start_server || return
  local err status
  err=$(timeout 20 "$cli" --rules "$work/rules.toml" --serve --port "$port" "$work/in,$work/out2" 2>&1)
  status=$?
  [[ $status == 1 ]] || fail "status $status"
  contains "$err" "cannot listen on 127.0.0.1 port $port"
  stop_server
}

"case_$case_name"
if ((failures)); then
  echo "$case_name: $failures failure(s)"
  exit 1
fi
echo "$case_name: passed"
