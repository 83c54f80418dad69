#!/usr/bin/env bash
# Sets up, builds, and turns the bundled example folder into a site with the bundled rules.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release --target loomwick-cli example_rules
rm -rf out/example-site
build/release/bin/loomwick-cli examples/input,out/example-site
echo "Open $(pwd)/out/example-site/index.html in a browser."
