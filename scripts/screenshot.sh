#!/bin/bash
# A screenshot of the window, under a virtual X display, with a file shown.
#   scripts/screenshot.sh [PATH] [OUTPUT.png]
# PATH is given to the program as its argument, in Windows form (default:
# the program itself); OUTPUT defaults to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
{ cmake --preset win64 && cmake --build --preset win64 --target tarnwick; } >build.log 2>&1 ||
  { cat build.log >&2; exit 1; }

program="$PWD/build/win64/tarnwick.exe"
target=${1:-"Z:${program//\//\\}"}
output=$(realpath -m "${2:-build/screenshot.png}")
prefix="$PWD/build/win64/wine-prefix"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  cmake/wine-run.sh --prefix "$1" "$2" "$3" &
  pid=$!
  sleep 6
  import -window root "$4"
  kill $pid 2>/dev/null || true
  WINEPREFIX="$1" /usr/lib/wine/wineserver -k 2>/dev/null || true
' _ "$prefix" "$program" "$target" "$output"
# Keep the window, not the empty screen around it.
mogrify -trim +repage "$output"
echo "$output"
