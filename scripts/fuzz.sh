#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer) and runs each for SECONDS (default 30) on a copy of
# its committed seed corpus. Fails on any crash, leak, hang, memory blow-up or broken property;
# the input that failed is kept under build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]
#
# Targets run side by side, one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target loomwick_fuzzers

build=build/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done

run_target() {
  local name=$1 status=0
  cp -r "fuzz/corpus/$name" "$work/$name"
  "$build/bin/${name}_fuzz" "$work/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    >"$work/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
}

running=0
for name in "${targets[@]}"; do
  if ((running >= $(nproc))); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

failed=()
for name in "${targets[@]}"; do
  if [[ $(cat "$work/$name.status" 2>/dev/null) == 0 ]]; then
    echo "$name: ok, $(grep -o 'exec/s: [0-9]*' "$work/$name.log" | tail -1)," \
      "$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$work/$name.log" | tail -1)"
  else
    echo "$name: FAILED" >&2
    grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$work/$name.log" | head -20 >&2
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${seconds} s each"
