#!/bin/bash
# Threads that cannot be started, and memory that runs out, never end the
# tool without a word. Under an address-space
# limit, as containers and batch systems set one, a walk of /usr/lib gives
# the same output and status as without it: at the default thread count
# with a pool that grows (each listing held off the processor, as a cold
# disk holds it), and with -j 1024, which alone says, in one line, that it
# got fewer threads than it asked for.
#   probe_threads_test.sh PROBE HELD-SCAN
set -u
probe=$1
held_scan=$2

source "$(dirname "$0")/fixtures.sh"

make_private_tmp
tree=/usr/lib
# KiB: room for the tool and a few threads, not for 32 threads' stacks and
# heaps, nor for 1024.
limit=400000

# run NAME LIMIT COMMAND...: COMMAND's output, standard error and status in
# $tmp/NAME.out, .err, .status; LIMIT is ulimit -v's, or "unlimited".
run() {
  local name=$1 limit=$2
  shift 2
  (ulimit -v "$limit" && exec "$@") >"$tmp/$name.out" 2>"$tmp/$name.err"
  echo $? >"$tmp/$name.status"
}

# same NAME: the runs NAME-free and NAME-held gave the same output and status.
same() {
  expect_eq "$1: status under the limit" "$(cat "$tmp/$1-held.status")" "$(cat "$tmp/$1-free.status")"
  cmp -s "$tmp/$1-free.out" "$tmp/$1-held.out" ||
    fail "$1: the output under the limit differs ($(wc -l <"$tmp/$1-held.out") lines, $(wc -l <"$tmp/$1-free.out") without it): $(tail -n 2 "$tmp/$1-held.err")"
}

# The default: the pool grows. The last line on standard error is the most
# threads that worked at once.
run default-free unlimited "$held_scan" "$tree"
run default-held "$limit" "$held_scan" "$tree"
same default
grew=$(tail -n 1 "$tmp/default-free.err")
held=$(tail -n 1 "$tmp/default-held.err")
[ "${grew#threads at once: }" -gt "$(nproc)" ] || fail "the pool did not grow without the limit: $grew"
[ "${held#threads at once: }" -lt "${grew#threads at once: }" ] ||
  fail "the limit did not hold the pool back ($held, and $grew without it)"
expect_eq "default: standard error under the limit" "$(head -n -1 "$tmp/default-held.err")" \
  "$(head -n -1 "$tmp/default-free.err")"

# -j 1024: as many threads as could be started, and one line that says so.
run many-free unlimited "$probe" -r -j 1024 "$tree"
run many-held "$limit" "$probe" -r -j 1024 "$tree"
same many
expect_eq "-j 1024: standard error without the limit" "$(cat "$tmp/many-free.err")" ""
started=$(sed -n 's/^tarnwick-probe: -j 1024: could start only \([0-9]*\) threads; going on with them$/\1/p' \
  "$tmp/many-held.err")
expect_eq "-j 1024: one warning under the limit" "$(wc -l <"$tmp/many-held.err") ${started:+a count}" "1 a count"
[ -n "$started" ] && [ "$started" -ge 1 ] && [ "$started" -lt 1024 ] ||
  fail "-j 1024: the warning gives no count below 1024: $(cat "$tmp/many-held.err")"

# Memory that runs out where nothing expects it (a list of one endless name)
# is one line and status 2, never an abort.
run endless "$limit" "$probe" --files-from /dev/zero
expect_eq "a list that exhausts memory: status" "$(cat "$tmp/endless.status")" 2
expect_eq "a list that exhausts memory: the line" "$(cat "$tmp/endless.err")" "tarnwick-probe: std::bad_alloc"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
