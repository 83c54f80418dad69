#!/usr/bin/env bash
# Makes the desktop icons from the emblem: a square SVG (the emblem in the middle of a square
# canvas, as menus and docks expect) and square PNGs at the usual hicolor sizes, for desktops that
# do not draw SVG. Run it again after changing ui/resources/emblem.svg, and commit what it writes.
# Needs rsvg-convert (Debian: librsvg2-bin, which scripts/bootstrap.sh installs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
emblem="$root/ui/resources/emblem.svg"
out="$root/app/icons"
mkdir -p "$out"
# The emblem is taller than wide: its viewBox widens to a square, centred on the drawing.
read -r width height < <(sed -n 's/^<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' "$emblem" | head -1)
side=$((width > height ? width : height))
left=$(((width - side) / 2))
top=$(((height - side) / 2))
sed "1,/<svg/s/ width=\"$width\" height=\"$height\" viewBox=\"0 0 $width $height\"/ width=\"$side\" height=\"$side\" viewBox=\"$left $top $side $side\"/" \
  "$emblem" >"$out/loomwick.svg"
grep -q "viewBox=\"$left $top $side $side\"" "$out/loomwick.svg" || { echo "make-icons.sh: could not square '$emblem'" >&2; exit 1; }
for size in 16 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "$out/loomwick-$size.png" "$out/loomwick.svg"
done
