#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test (the GUI ones on Qt's offscreen
# platform, so no display is needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"
