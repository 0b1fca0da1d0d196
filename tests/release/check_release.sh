#!/bin/bash
# Checks the 32-bit release program as users get it.
#   check_release.sh EXE OBJDUMP WINDRES VERSION
set -u
exe=$1 objdump=$2 windres=$3 version=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$exe")
"$objdump" -f "$exe" | grep -q 'file format pei-i386' || fail "not a 32-bit x86 image"
grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$headers" || fail "not of the GUI subsystem"

# Only DLLs that every Windows has: no runtime DLL beside the program.
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | shell32.dll | msvcrt.dll) ;;
    *) fail "imports $dll" ;;
  esac
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
grep -q 'DLL Name: KERNEL32.dll' <<<"$headers" || fail "no import table read"

# The redirection switch is looked up at run time, never imported.
grep -q 'Wow64DisableWow64FsRedirection' <<<"$headers" && fail "imports Wow64DisableWow64FsRedirection"
grep -aq 'Wow64DisableWow64FsRedirection' "$exe" || fail "the switch's name is not in the program"

resources=$("$windres" -i "$exe" -O rc 2>/dev/null)
grep -q "FILEVERSION ${version//./, }, 0" <<<"$resources" || fail "file version is not $version"
grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$resources" || fail "product version"
grep -q 'VALUE "OriginalFilename", "tarnwick.exe"' <<<"$resources" || fail "original file name"
manifest=$(grep -A40 'RT_MANIFEST' <<<"$resources")
grep -q 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' <<<"$manifest" ||
  fail "no common controls 6 in the manifest"
grep -q 'level=""asInvoker"" uiAccess=""false""' <<<"$manifest" || fail "not asInvoker"
grep -qi 'dpiAware' <<<"$manifest" && fail "declares DPI awareness"

size=$(stat -c %s "$exe")
[ "$size" -le $((400 * 1024)) ] || fail "$size bytes, over the 400 KiB budget"
grep -q '\.debug_' <(${objdump} -h "$exe") && fail "not stripped"

[ $failures -eq 0 ] && echo "release program checked: $size bytes"
exit $((failures > 0))
