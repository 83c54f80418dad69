#!/usr/bin/env bash
# Installs what Loomwick needs to build and test on Debian 12. Safe to run again: it installs
# only the packages that are missing.
set -euo pipefail
# The last line: --serve's server (cpp-httplib), and its tests (curl, Chromium and Selenium).
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev nlohmann-json3-dev qt6-base-dev libqt6sql6-sqlite libgl-dev
          xvfb xauth libtomlplusplus-dev libgumbo-dev libmd4c-dev time
          libcpp-httplib-dev curl chromium chromium-driver python3-selenium)
# scripts/make-icons.sh draws the desktop icons from the emblem with rsvg-convert.
packages+=(librsvg2-bin)
# CI also fuzzes (clang, libFuzzer), checks the format of the sources and caches compiler output.
if [[ ${LOOMWICK_WITH_FUZZ:-0} == 1 ]]; then
  packages+=(clang libclang-rt-14-dev clang-format ccache)
fi
# bench/run also runs the peer (mawk), counts instructions (valgrind) and makes its corpus (python3);
# bench/match_floor.cpp times Hyperscan, which Debian builds for amd64 only; bench/markdown.sh
# times the Markdown peers cmark and pandoc.
if [[ ${LOOMWICK_WITH_BENCH:-0} == 1 ]]; then
  packages+=(python3 mawk valgrind cmark pandoc)
  [[ $(dpkg --print-architecture) == amd64 ]] && packages+=(libhyperscan-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
