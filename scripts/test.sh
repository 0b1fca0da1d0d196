#!/bin/bash
# Every test: set up, then build and test each preset.
#   native       the portable core, natively
#   native-asan  the same tests, built by clang, under AddressSanitizer and
#                UndefinedBehaviorSanitizer, and a short run of each
#                libFuzzer target, built there
#   win64        every source, tests under wine64 on virtual X displays
#   win32        the release program: built without warnings, checked as
#                users get it, and a 32-bit x86 image by its own probe
#
# Three lanes run side by side, since the Windows tests mostly wait on Wine:
#   windows  build win64 while the Wine prefix is made and copied for the
#            tests that need one of their own, then its tests,
#            each test program run whole: those that use the display and the
#            foreground window one at a time on a display and a Wine prefix
#            of their own, the others beside them, three at a time; and
#            beside the tests, build win32
#   native   build and test native
#   asan     build native-asan (clang) with the fuzzers, then its tests
#            and, beside them, each fuzzer briefly, two at a time
# At the end the win32 program is checked with the native probe.
# The Linux lanes build at a lower priority, so that the windows of the
# Windows tests are never starved, the plain build lowest of the two since
# the sanitizer's lane is the longest, and the fuzzers run at the lowest. Each
# lane's output is printed when it ends; the time of each stage is printed
# at the end, the wall time beside the processor time (user and system) of
# the processes the stage waited for. Two cores give at most twice the wall
# time: a stage whose processor time is near that holds the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
run_start=$(date +%s.%N)

clock_ticks=$(getconf CLK_TCK)

# Sets ticks to the processor time of this shell and of every process it has
# waited for, in clock ticks. Read from /proc, since $(times) would run in a
# subshell of its own and see none of them.
cpu_ticks() {
  local fields
  read -r -a fields </proc/$BASHPID/stat
  ticks=$((fields[13] + fields[14] + fields[15] + fields[16]))
}

# stage NAME COMMAND...: runs COMMAND and records when it started, how long
# it took and the processor time it took, in the lane's file of times. The
# command runs in a subshell that counts only its own processes: the lane's
# shell would also count a stage beside it that ended meanwhile.
stage() {
  local name=$1 start status=0 cpu_file=$logs/cpu.$BASHPID
  shift
  start=$(date +%s.%N)
  echo "== $name"
  (
    status=0
    "$@" || status=$?
    cpu_ticks
    echo $((ticks * 100 / clock_ticks)) >"$cpu_file"
    exit $status
  ) || status=$?
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$start" "$(date +%s.%N)" "$status" "$(cat "$cpu_file" 2>/dev/null)" \
    >>"$logs/$lane.times"
  return $status
}

win64=$PWD/build/win64
# The one Wine prefix that wineboot makes in a run, in its prefix step; every
# build's tests copy it (TARNWICK_WINE_SEED).
seed=$PWD/build/wine-seed
# The fixture sets that the tests of more than one build use: the
# first test to need a set makes it there, once in a run, and the others
# take it.
fixture_sets=$PWD/build/fixture-sets
rm -rf "$fixture_sets"

configure() {
  cmake --preset "$1" -DTARNWICK_WINE_SEED="$seed" -DTARNWICK_FIXTURE_SETS="$fixture_sets" >/dev/null
}
build() { cmake --build --preset "$1" -j2; }
background_build() { nice -n "$1" cmake --build --preset "$2" -j2; }

# An X display of its own, from a server that picks a free number itself;
# the server's process id goes to displays.pids, to end it at the end.
start_display() {
  local file
  file=$(mktemp "$logs/display.XXXX")
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  echo $! >>"$logs/displays.pids"
  for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
  [ -s "$file" ] || { echo "Xvfb did not start" >&2; return 1; }
  echo ":$(head -1 "$file")"
}

prefixes=("$win64/wine-prefix" "$win64/wine-prefix-display" "$win64/wine-prefix-registry")
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# The seed, and the copies that the Windows tests run in: made while win64
# builds, since they need nothing of it. The other builds' tests copy the
# seed themselves.
make_prefixes() {
  local display prefix
  display=$(start_display) || return 1
  DISPLAY=$display cmake/wine-run.sh --prefix "$seed" || return 1
  for prefix in "${prefixes[@]}"; do
    cmake/wine-run.sh --prefix "$prefix" --copy-of "$seed" || return 1
  done
}

# Each prefix gets one wineserver for the whole run instead of one per
# program, started afresh so that Wine's own programs start on the display
# of the tests that use the prefix.
start_wineservers() {
  local prefix
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    WINEPREFIX=$prefix "$wineserver" -w && WINEPREFIX=$prefix "$wineserver" -p || return 1
  done
}

start_wine() { DISPLAY=$1 cmake/wine-run.sh --prefix "$2" cmd /c exit >/dev/null 2>&1 </dev/null; }

# The tests that use the display one at a time, on a display and a prefix
# of their own; the others beside them, three at a time.
test_win64() {
  local display_lane other_lane status=0 pid
  display_lane=$(start_display) && other_lane=$(start_display) || return 1
  # Wine's own services start with the first program of a prefix and hold on
  # to its output; started here, they hold /dev/null and not a test's pipe,
  # which CTest would otherwise wait on until the wineserver ends.
  start_wine "$display_lane" "${prefixes[1]}" && start_wine "$other_lane" "${prefixes[0]}" &&
    start_wine "$other_lane" "${prefixes[2]}" || return 1
  DISPLAY=$display_lane ctest --preset win64 -L display -j1 >"$logs/win64-display.log" 2>&1 &
  pid=$!
  DISPLAY=$other_lane ctest --preset win64 -LE display -j3 || status=$?
  wait $pid || status=$?
  echo "-- the tests that use the display:"
  cat "$logs/win64-display.log"
  return $status
}

check_win32() {
  local report
  report=$(build/native/tarnwick-probe build/win32/tarnwick.exe)
  [ "$report" = "32 bit : Intel 386 (x86)" ] || { echo "win32 program reports: $report"; return 1; }
  echo "build/win32/tarnwick.exe: $report"
}

windows_lane() {
  local prefixes_pid win32_pid status=0
  stage "configure win64" configure win64
  stage "wine prefixes (beside the build)" make_prefixes &
  prefixes_pid=$!
  stage "build win64" build win64 || status=$?
  wait $prefixes_pid || status=$?
  [ $status -eq 0 ] || return $status
  stage "wineservers" start_wineservers
  # The release program builds while the tests mostly wait on Wine.
  stage "win32 (beside the tests)" build_win32 &
  win32_pid=$!
  stage "test win64" test_win64 || status=$?
  wait $win32_pid || status=$?
  return $status
}

build_win32() {
  configure win32 && nice -n 10 cmake --build --preset win32 -j2 && ctest --preset win32
}

native_lane() {
  stage "configure native" configure native
  stage "build native" background_build 10 native
  stage "test native" nice -n 5 ctest --preset native -j2
}

# The sanitizer build has the fuzzers too, built from its objects; they run
# beside its tests, last in line for the processor.
asan_lane() {
  local fuzz_pid status=0
  stage "configure native-asan" configure native-asan
  stage "build native-asan" background_build 5 native-asan
  FUZZ_JOBS=2 stage "fuzz (15 s a fuzzer, 2 at a time)" nice -n 10 scripts/fuzz.sh 15 >"$logs/fuzz.log" 2>&1 &
  fuzz_pid=$!
  stage "test native-asan" nice -n 5 ctest --preset native-asan -j2 || status=$?
  wait $fuzz_pid || status=$?
  echo "-- the fuzzers:"
  cat "$logs/fuzz.log"
  return $status
}

end_all() {
  local prefix pid
  for prefix in "$seed" "${prefixes[@]}"; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; fi
  done
  if [ -f "$logs/displays.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$logs/displays.pids"
  fi
}
trap end_all EXIT

# Each lane runs in a subshell of its own, its output in its log.
lanes=(windows native asan)
pids=()
for lane in "${lanes[@]}"; do
  ${lane}_lane >"$logs/$lane.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!lanes[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  echo "==== lane ${lanes[$i]}"
  cat "$logs/${lanes[$i]}.log"
  [ $status -eq 0 ] || failed+=("${lanes[$i]}")
done

# The 32-bit program, checked by the Linux probe: both lanes have built.
lane=check
if [ ${#failed[@]} -eq 0 ]; then
  echo "==== check"
  stage "check win32" check_win32 || failed+=(check)
fi

echo
echo "== time of each stage: lane, stage, seconds from the start, wall seconds, processor seconds"
for lane in "${lanes[@]}" check; do
  [ -f "$logs/$lane.times" ] || continue
  while IFS=$'\t' read -r name start end status cpu; do
    awk -v l="$lane" -v n="$name" -v r="$run_start" -v s="$start" -v e="$end" -v st="$status" -v c="$cpu" \
      'BEGIN { printf "  %-8s %-33s %5.0f %5.0f %6.0f%s\n", l, n, s - r, e - s, c / 100,
                      st == 0 ? "" : "  FAILED" }'
  done <"$logs/$lane.times"
done
cpu_ticks
awk -v r="$run_start" -v e="$(date +%s.%N)" -v c="$((ticks * 100 / clock_ticks))" \
  'BEGIN { printf "  %-48s %5.0f %6.0f\n", "total", e - r, c / 100 }'

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
