#!/bin/bash
# --deps --sysroot over a Wine prefix's Windows folder: its system DLLs are
# read and checked, its API sets resolved through its apisetschema.dll.
# Each fixture is held against wine64's loader on the same prefix
# (WINEDEBUG=err+module for a DLL not found, warn+module for a function
# that a DLL lacks), and Wine's own programs must load whole.
#   probe_sysroot_wine_test.sh FIXTURE-DIR PROBE WINE-RUN PREFIX [SEED-PREFIX]
set -u -o pipefail
fixtures=$1/sysroot
probe=$2
wine_run=$3
prefix=$(realpath -m "$4")
seed=(${5:+--copy-of "$5"})
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../fixtures/wine_verdict.sh"

"$wine_run" --prefix "$prefix" "${seed[@]}" || exit 1
windows=$prefix/drive_c/windows
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
. "$(dirname "$0")/../fixtures/wine_session.sh"

# What the tool says of each DLL that fails, in the words below: NAME not
# found, NAME lacks FUNCTION (one line each), in lower case.
tool_says() {
  awk -F'\t' '/^    / {
    name = tolower(substr($1, 5))
    if ($2 == "not found") print name, "not found"
    else if (match($4, /lacks [^;(]*/)) {
      n = split(substr($4, RSTART + 6, RLENGTH - 6), f, ", ")
      for (i = 1; i <= n; ++i) { sub(/ +$/, "", f[i]); print name, "lacks", f[i] }
    }
  }' | tr '[:upper:]' '[:lower:]' | sort -u
}
# The same from Wine's loader.
wine_says() {
  sed -n -e 's/.* Library \([^ ]*\) (which is needed by.*not found.*/\1 not found/p' \
    -e 's/.* No implementation for \([^ ]*\)\.\([^ .]*\) imported from.*/\1 lacks \2/p' |
    tr '[:upper:]' '[:lower:]' | sort -u
}

# case | the tool's status | what the tool says | whether Wine's loader
# starts the program. Both say the same of each DLL. Where Wine's start
# differs from the tool's status, the row says why.
rows=(
  "api-set|0|-|starts"
  # Wine, unlike Windows, starts a program whose import it cannot bind,
  # with a stub in its place.
  "api-set-lacks|1|api-ms-win-core-synch-l1-2-0.dll lacks NoSuchFunctionAtAll|starts"
  "api-set-unnamed|1|api-ms-win-core-nosuchset-l1-1-0.dll not found|fails"
  "system-lacks|1|kernel32.dll lacks NoSuchFunctionAtAll|starts"
  # An extension set that the schema lacks: a warning for the tool, which
  # lets the program start; Wine's loader refuses it as a DLL not found.
  "ext-set-absent|0|ext-ms-win-nosuchset-l1-1-0.dll not found|fails"
)
printf '%-16s %-8s %-60s %s\n' FIXTURE STATUS TOOL "WINE'S LOADER"
for row in "${rows[@]}"; do
  IFS='|' read -r name want_status want_says want_start <<<"$row"
  want_says=$(tr '[:upper:]' '[:lower:]' <<<"${want_says#-}")
  out=$("$probe" --deps --sysroot "$windows" "$fixtures/$name/app.exe")
  status=$?
  ours=$(tool_says <<<"$out")
  wine_verdict "$fixtures/$name"
  started=$([ $started = 0 ] && echo starts || echo fails)
  theirs=$(wine_says <<<"$log")
  printf '%-16s %-8s %-60s %s\n' "$name" "$status" "${ours:--}" "$started${theirs:+: $theirs}"
  [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status"
  [ "$ours" = "$want_says" ] || { fail "$name: the tool says '$ours', not '$want_says'"; echo "$out"; }
  [ "$theirs" = "$ours" ] || fail "$name: Wine's loader says '$theirs', the tool '$ours'"
  [ "$started" = "$want_start" ] || fail "$name: Wine's loader $started, not $want_start"
done

# Without --sysroot, off Windows, the system's DLLs are taken on trust.
out=$("$probe" --deps "$fixtures/system-lacks/app.exe")
[ $? = 0 ] || fail "system-lacks without --sysroot: not status 0"
grep -qP '^    kernel32\.dll\tsystem\t' <<<"$out" || fail "system-lacks without --sysroot: kernel32.dll not the system's"

# The API set's record: its name, found as its host in System32.
out=$("$probe" --deps --json --sysroot "$windows" "$fixtures/api-set/app.exe")
grep -q '"name":"api-ms-win-core-synch-l1-2-0.dll","found":"'"$windows"'/system32/kernelbase.dll"' <<<"$out" ||
  { fail "api-set: no record of the set found as kernelbase.dll"; echo "$out"; }

# Wine's own programs load whole.
for program in notepad.exe regedit.exe system32/winecfg.exe system32/cmd.exe; do
  out=$("$probe" --deps --sysroot "$windows" "$windows/$program")
  status=$?
  [ $status = 0 ] || fail "$program: status $status"
  lines=$(grep -cP '^    ' <<<"$out")
  [ "$lines" -gt 3 ] || fail "$program: only $lines DLLs"
  grep -P '\t(not found|does not load|lacks )' <<<"$out" && fail "$program: a DLL that fails"
done

# Every 64-bit image of the prefix, judged against its own Windows folder:
# Wine's own DLLs make no claim that Wine's loader would refute.
mapfile -t images < <("$probe" -r -l --bits 64 "$prefix/drive_c" | sort)
[ ${#images[@]} -gt 100 ] || fail "only ${#images[@]} 64-bit images in the prefix"
out=$(printf '%s\n' "${images[@]}" | "$probe" --deps --sysroot "$windows" --files-from -)
status=$?
claims=$(grep -P '^    .*\t(not found|does not load|lacks |.*warning)|^    ! ' <<<"$out")
echo "the prefix: ${#images[@]} images, $(grep -c '^    [^!]' <<<"$out") DLLs needed, status $status," \
  "$(grep -c . <<<"${claims:-}") claims"
[ $status = 0 ] || fail "the prefix's images: status $status"
[ -z "$claims" ] || { fail "the prefix's images: a DLL that fails"; head -20 <<<"$claims"; }

# A folder without System32 is no sysroot: one line, status 2.
err=$("$probe" --deps --sysroot "$fixtures" "$fixtures/api-set/app.exe" 2>&1 >/dev/null)
status=$?
[ $status = 2 ] || fail "a sysroot without System32: status $status"
[ "$err" = "tarnwick-probe: $fixtures: holds no System32 folder" ] || fail "a sysroot without System32 says '$err'"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "--sysroot: every fixture as Wine's loader has it, but the row that names why; Wine's programs load whole"
