#!/bin/bash
# tarnwick-probe --deps over the dependency fixtures: the text, JSON and CSV
# forms, and the status of each closure.
#   probe_deps_test.sh PROBE FIXTURE-DIR
set -u
probe=$1
cd "$2" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# case | status | the line of d.dll (or of the DLL named), tabs as |
rows=(
  "x64/same|0|    d.dll|x64/same/d.dll|64 bit : AMD64 (x64)"
  "x64/other-width|1|    d.dll|x64/other-width/d.dll|32 bit : Intel 386 (x86)|does not load into x64"
  "x64/missing|1|    d.dll|not found|-"
  "x64/lacks-function|1|    d.dll|x64/lacks-function/d.dll|64 bit : AMD64 (x64)|lacks g"
  "x64/delay-missing|0|    d.dll|not found|-|(delay-loaded: warning)"
  "x64/cycle|0|    b.dll|x64/cycle/b.dll|64 bit : AMD64 (x64)"
  "x86/other-width|1|    d.dll|x86/other-width/d.dll|64 bit : AMD64 (x64)|does not load into x86"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name want_status want_line <<<"$row"
  want_line=${row#"$name|$want_status|"}
  out=$("$probe" --deps "$name/app.exe")
  status=$?
  [ "$status" = "$want_status" ] || fail "$name: status $status, want $want_status"
  first=$(head -1 <<<"$out")
  [ "${first%%$'\t'*}" = "$name/app.exe" ] || fail "$name: first line is not the image's: $first"
  grep -qxF "${want_line//|/$'\t'}" <<<"$out" || { fail "$name: no line '$want_line'"; echo "$out"; }
done

# Another kind of process, named.
out=$("$probe" --deps --loads-into x86 x64/same/app.exe)
[ $? = 1 ] || fail "x64/same judged for x86 loads"
[ "$(head -1 <<<"$out")" = $'x64/same/app.exe\t64 bit : AMD64 (x64)\tdoes not load into x86' ] ||
  fail "x64/same judged for x86: the image's line [$(head -1 <<<"$out")]"

# JSON: one object per DLL, with the keys in order.
json=$("$probe" --deps --json x64/lacks-function/app.exe)
[ $? = 1 ] || fail "--json: status"
want='{"path":"x64/lacks-function/app.exe","needed_by":"x64/lacks-function/app.exe","name":"d.dll","found":"x64/lacks-function/d.dll","delay":false,"report":"64 bit : AMD64 (x64)","bits":64,"arch":"x64","loads":true,"missing":["g"]}'
grep -qxF "$want" <<<"$json" || { fail "--json: no object for d.dll"; echo "$json"; }
[ "$(jq -r 'select(.name == "KERNEL32.dll") | .found' <<<"$json")" = system ] || fail "--json: KERNEL32.dll not the system's"
json=$("$probe" --deps --json x64/missing/app.exe)
[ "$(jq -c 'select(.name == "d.dll") | [.found, .loads, .report]' <<<"$json")" = '[null,false,null]' ] ||
  fail "--json: a missing DLL"

# CSV: the header, then the same columns.
csv=$("$probe" --deps --csv x64/delay-missing/app.exe)
[ $? = 0 ] || fail "--csv: status"
csv=$(tr -d '\r' <<<"$csv")
[ "$(head -1 <<<"$csv")" = "path,needed_by,name,found,delay,report,bits,arch,loads,missing,path_bytes,needed_by_bytes,name_bytes,found_bytes,missing_bytes" ] || fail "--csv: header"
grep -qxF "x64/delay-missing/app.exe,x64/delay-missing/app.exe,d.dll,,true,,,,false,,,,,," <<<"$csv" ||
  { fail "--csv: no record for d.dll"; echo "$csv"; }

# Errors: a missing image is 2, and the others are still listed.
out=$("$probe" --deps nothing-here.exe x64/same/app.exe 2>/dev/null)
[ $? = 2 ] || fail "a missing image: status not 2"
grep -q "^x64/same/app.exe" <<<"$out" || fail "a missing image stops the rest"

# The system's DLLs are listed under --deps --help.
"$probe" --deps --help | grep -qw kernel32.dll || fail "--deps --help lists no system DLL"

[ "$failures" = 0 ] && echo "all --deps cases pass"
[ "$failures" = 0 ]
