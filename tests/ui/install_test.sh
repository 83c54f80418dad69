#!/usr/bin/env bash
# Installs the build into a fresh folder and checks that both programs, the example rules, the
# desktop entry and its icons land in the standard places, and that the entry names them.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/loomwick bin/loomwick-cli share/applications/loomwick.desktop \
    share/icons/hicolor/scalable/apps/loomwick.svg share/loomwick/examples/loomwick.mdb \
    share/loomwick/examples/rules.toml; do
  if [[ ! -s "$prefix/$file" ]]; then
    echo "not installed: $file" >&2
    status=1
  fi
done
# A square PNG at each usual size, for desktops that draw no SVG: its header's width and height.
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/loomwick.png"
  side=" 0 0 $((size / 256)) $((size % 256))"
  if [[ $(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | tr -s ' ') != "$side$side" ]]; then
    echo "no square $size-pixel icon: $png" >&2
    status=1
  fi
done
entry="$prefix/share/applications/loomwick.desktop"
for line in '^Exec=loomwick( |$)' '^Icon=loomwick$' '^Type=Application$' \
    '^Categories=Development;WebDevelopment;$'; do
  grep -Eq "$line" "$entry" || { echo "desktop entry lacks $line" >&2; status=1; }
done
"$prefix/bin/loomwick" --help | grep -q -- '--user-rules' || { echo "installed program does not run" >&2; status=1; }
exit "$status"
