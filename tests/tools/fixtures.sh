# Shared by the tool's shell tests: small images made on the spot.
# shellcheck shell=bash
x64="64 bit : AMD64 (x64)"
x86="32 bit : Intel 386 (x86)"
# A small image: e_lfanew 0x80, Machine, SizeOfOptionalHeader 0xE0, Magic.
make_image() {  # PATH MACHINE-BYTES MAGIC-BYTES
  {
    printf 'MZ'; head -c 58 /dev/zero; printf '\x80\0\0\0'; head -c 64 /dev/zero
    printf 'PE\0\0'; printf "$2"; head -c 14 /dev/zero; printf '\xe0\0\0\0'; printf "$3"
    head -c 222 /dev/zero
  } >"$1"
}
# make_x64 PATH...: the image made at the first path, copied to the others
# by one process (a walk test makes a thousand).
make_x64() { make_image "$1" '\x64\x86' '\x0b\x02' && copy_to_rest "$@"; }
make_x86() { make_image "$1" '\x4c\x01' '\x0b\x01' && copy_to_rest "$@"; }
copy_to_rest() {
  local first=$1
  shift
  [ $# -eq 0 ] || tee "$@" <"$first" >/dev/null
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # NAME ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got [$2] want [$3]"
}

# $tmp: a folder for the test's files that others may enter (the tests run
# some commands as nobody), removed at the end even where a test locked it.
make_private_tmp() {
  tmp=$(mktemp -d)
  trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
}
