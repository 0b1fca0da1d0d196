#!/bin/bash
# Remakes app/Tarnwick.ico from the drawings here: tarnwick-small.svg for
# 16, 24 and 32 px, tarnwick.svg for 48 and 256 px (the 256 px image stored
# as PNG, as Windows expects). Run it after changing a drawing and commit
# the .ico with it; the build uses the committed file.
#   art/make-icon.sh [OUTPUT.ico]
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-../app/Tarnwick.ico}
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icon: $tool missing; run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32; do
  rsvg-convert -w "$size" -h "$size" tarnwick-small.svg -o "$work/$size.png"
done
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" tarnwick.svg -o "$work/$size.png"
done
icotool --create --output="$out" "$work/16.png" "$work/24.png" "$work/32.png" \
  "$work/48.png" --raw="$work/256.png"
icotool --list "$out"
