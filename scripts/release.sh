#!/bin/bash
# The release archive: the 32-bit program, the user's guide and the licence,
# with its SHA-256 checksum beside it.
#   scripts/release.sh   ->  build/release/tarnwick-VERSION-win32.zip(.sha256)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
{ cmake --preset win32 && cmake --build --preset win32 && ctest --preset win32; } >build.log 2>&1 ||
  { cat build.log >&2; exit 1; }

version=$(sed -n 's/^#define TARNWICK_VERSION_STRING "\(.*\)"/\1/p' build/win32/generated/rtl/Version.h)
name="tarnwick-$version-win32"
out=build/release
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
cp build/win32/tarnwick.exe "$stage/"
# Windows line ends for the texts, so that Notepad shows them right.
sed 's/$/\r/' dist/README.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
# Fixed times and order make the archive the same for the same program.
touch -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" "$stage"/* "$stage"
(cd "$out" && zip -q -X -r "$name.zip" "$name" && sha256sum "$name.zip" >"$name.zip.sha256")
cat "$out/$name.zip.sha256"
