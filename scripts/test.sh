#!/bin/bash
# Every test: set up, then build and test each preset.
#   native       the portable core, natively
#   native-asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz         a short run of each libFuzzer target
#   win64        every source, tests under wine64 on a virtual X display
#   win32        the release program: built without warnings, checked as
#                users get it, and a 32-bit x86 image by its own probe
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

for preset in native native-asan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== fuzz (smoke)"
scripts/fuzz.sh 15

echo "== test native"
ctest --preset native
echo "== test native-asan"
ctest --preset native-asan

echo "== test win64"
prefix="$PWD/build/win64/wine-prefix"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win64

echo "== test win32"
ctest --preset win32
echo "== check win32"
report=$(build/native/tarnwick-probe build/win32/tarnwick.exe)
[ "$report" = "32 bit : Intel 386 (x86)" ] || { echo "win32 program reports: $report"; exit 1; }
echo "build/win32/tarnwick.exe: $report"
echo "all tests passed"
