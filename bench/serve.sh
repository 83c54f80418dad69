#!/usr/bin/env bash
# The --serve server under load, beside python3 -m http.server on the same folder in the same
# run, and the time from an input's save to the reload event, on the benchmark corpus
# (make-corpus.py) under the benchmark rules:
#   1. requests per second and latency (median, 99th percentile) of CONNECTIONS kept-alive
#      clients (bench/serve_load.cpp) asking for the site's pages in turn for SECONDS, against
#      --serve and against http.server, one after the other, in ROUNDS alternating rounds;
#   2. the same latency when each connection asks PACE times a second (a few writers' browsers,
#      not a flood), where queueing does not hide how long one request takes;
#   3. 20 edits of one input file, each timed from the write to the `run` event on
#      /.loomwick/events: median and maximum.
#
#   bench/serve.sh [LOOMWICK_CLI] [FILES] [SECONDS] [CONNECTIONS] [ROUNDS] [PACE]
#
# Without LOOMWICK_CLI the release build is made first. Both servers listen on 127.0.0.1 only.
# Not a test: it prints figures and fails only when a server does not answer.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-} files=${2:-2000} seconds=${3:-5} connections=${4:-50} rounds=${5:-3} pace=${6:-20}
if [[ -z $cli ]]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build --preset release --target loomwick-cli >/dev/null
  cli=$root/build/release/bin/loomwick-cli
fi
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
c++ -O2 -std=c++20 -pthread "$here/serve_load.cpp" -o "$work/load"
python3 "$here/make-corpus.py" --rules-only --rules-dir "$work/rules" 2>/dev/null
cat "$root/store/schema.sql" "$work/rules/RULES.sql" | sqlite3 -bail "$work/rules.mdb"
python3 "$here/make-corpus.py" "$work/in" --files "$files" >/dev/null
find "$work/in" -type f -exec touch -d '1 hour ago' {} +

"$cli" --quiet --rules "$work/rules.mdb" --serve --port 0 "$work/in,$work/site" \
  2>"$work/serve.err" &
pids+=($!)
for ((tries = 600; tries > 0; tries--)); do
  grep -q '^serving ' "$work/serve.err" && break
  sleep 0.1
done
port=$(grep -m1 '^serving ' "$work/serve.err" | sed -E 's|.*http://127\.0\.0\.1:([0-9]+)/.*|\1|')
[[ -n $port ]] || { echo "bench/serve.sh: --serve did not start: $(cat "$work/serve.err")" >&2; exit 1; }

peer_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$peer_port" >/dev/null 2>&1 &
pids+=($!)
for ((tries = 600; tries > 0; tries--)); do
  curl -s -o /dev/null "http://127.0.0.1:$peer_port/" && break
  sleep 0.1
done

# Every page of the site and its index page, the same list for both servers.
(cd "$work/site" && find . -maxdepth 1 -type f ! -name '.*' -printf '/%P\n' | sort) >"$work/paths"
echo "/" >>"$work/paths"

echo "load: $connections kept-alive connections, ${seconds}s per round, $rounds rounds, $(wc -l <"$work/paths") paths ($files pages and the index)"
printf '%-28s %12s %10s %10s %8s\n' server requests/s p50_ms p99_ms errors
for ((r = 1; r <= rounds; r++)); do
  for which in serve peer; do
    p=$([[ $which == serve ]] && echo "$port" || echo "$peer_port")
    name=$([[ $which == serve ]] && echo "loomwick-cli --serve" || echo "python3 -m http.server")
    read -r rps p50 p99 errors < <("$work/load" 127.0.0.1 "$p" "$work/paths" "$connections" "$seconds")
    printf '%-28s %12s %10s %10s %8s\n' "$name (round $r)" "$rps" "$p50" "$p99" "$errors"
    echo "$which $rps $p99" >>"$work/figures"
  done
done
echo "paced: each connection asks $pace times a second ($((connections * pace)) requests/s in all)"
printf '%-28s %12s %10s %10s %8s\n' server requests/s p50_ms p99_ms errors
for ((r = 1; r <= rounds; r++)); do
  for which in serve peer; do
    p=$([[ $which == serve ]] && echo "$port" || echo "$peer_port")
    name=$([[ $which == serve ]] && echo "loomwick-cli --serve" || echo "python3 -m http.server")
    read -r rps p50 p99 errors < <("$work/load" 127.0.0.1 "$p" "$work/paths" "$connections" "$seconds" "$pace")
    printf '%-28s %12s %10s %10s %8s\n' "$name (round $r)" "$rps" "$p50" "$p99" "$errors"
    echo "paced-$which $rps $p99" >>"$work/figures"
  done
done
median_of() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
column() { awk -v which="$1" -v field="$2" '$1 == which { print $field }' "$work/figures" | median_of; }
serve_rps=$(column serve 2) peer_rps=$(column peer 2) serve_p99=$(column serve 3)
echo "median requests/s: --serve $serve_rps, http.server $peer_rps, ratio" \
  "$(awk -v a="$serve_rps" -v b="$peer_rps" 'BEGIN { printf "%.1f", a / b }')x;" \
  "median p99 of --serve: $serve_p99 ms saturated, $(column paced-serve 3) ms paced" \
  "(http.server: $(column paced-peer 3) ms paced)"

# Save to reload: write the file, wait for the next run event. The first line of the file is the
# page's title, so every edit changes the page.
victim=$(ls "$work/in" | head -1)
python3 - "$port" "$work/in/$victim" <<'PY'
import socket, statistics, sys, time
port, victim = int(sys.argv[1]), sys.argv[2]
stream = socket.create_connection(("127.0.0.1", port))
stream.sendall(f"GET /.loomwick/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
stream.settimeout(30)
received = b""
def next_event():
    global received
    while b"event: run" not in received:
        chunk = stream.recv(65536)
        if not chunk:
            sys.exit("the event stream ended")
        received += chunk
    received = received[received.index(b"event: run") + 10:]
while b"retry:" not in received:
    received += stream.recv(65536)
original = open(victim, "rb").read()
times = []
for edit in range(20):
    text = b"Edit %d\r\n" % edit + original
    start = time.monotonic()
    with open(victim, "wb") as file:
        file.write(text)
    next_event()
    times.append(time.monotonic() - start)
    time.sleep(0.3)
print("save to reload over 20 edits: median %.0f ms, max %.0f ms (the watch waits 200 ms for a save to settle)"
      % (statistics.median(times) * 1000, max(times) * 1000))
PY
