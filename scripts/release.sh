#!/bin/bash
# The release archive: the 32-bit window program and command-line probe, the
# context-menu scripts, the user's guide and the licence, with the archive's
# SHA-256 checksum beside it.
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
rm -rf "$stage" "$out/$name.zip" "$out/$name.zip.sha256"
mkdir -p "$stage"
cp build/win32/tarnwick.exe build/win32/tarnwick-probe.exe "$stage/"
# Windows line ends for the texts, so that Notepad shows them right.
# A UTF-8 mark for the Japanese in the guide, which older Notepads need.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' dist/README.txt; } >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
for script in context-menu-add.js context-menu-remove.js; do
  sed 's/$/\r/' "dist/$script" >"$stage/$script"
done
# Fixed times and order make the archive the same for the same program.
touch -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" "$stage"/* "$stage"
# Checked under another name, so that a failed check leaves no archive.
zip="$out/$name.unchecked.zip"
rm -f "$zip"
trap 'rm -f "$zip"' EXIT
(cd "$out" && zip -q -X -r "${zip##*/}" "$name")

# What users unpack: exactly these files, as staged.
expected="$name/
$name/LICENSE.txt
$name/README.txt
$name/context-menu-add.js
$name/context-menu-remove.js
$name/tarnwick-probe.exe
$name/tarnwick.exe"
listing=$(unzip -Z1 "$zip" | sort)
[ "$listing" = "$expected" ] ||
  { echo "release: the archive holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$expected" >&2; exit 1; }
for file in "$stage"/*; do
  unzip -p "$zip" "$name/${file##*/}" | cmp -s - "$file" ||
    { echo "release: ${file##*/} differs in the archive" >&2; exit 1; }
done
# Windows Script Host reads the scripts in the system's code page: ASCII only.
! LC_ALL=C grep -q '[^[:print:][:space:]]' "$stage"/context-menu-*.js ||
  { echo "release: a context-menu script is not plain ASCII" >&2; exit 1; }

mv "$zip" "$out/$name.zip"
(cd "$out" && sha256sum "$name.zip" >"$name.zip.sha256")
cat "$out/$name.zip.sha256"
