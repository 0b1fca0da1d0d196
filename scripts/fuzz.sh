#!/bin/bash
# Runs each libFuzzer target for SECONDS (default 600) and prints its final
# figures. Corpora grow in build/fuzz/corpus/; a crash is left in
# build/fuzz/ as crash-*, and the script then fails.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}

scripts/setup.sh
{ cmake --preset fuzz && cmake --build --preset fuzz; } >build.log 2>&1 || { cat build.log >&2; exit 1; }

corpus=build/fuzz/corpus
mkdir -p "$corpus/ProbeFuzzer" "$corpus/CommandLineFuzzer"
# Real images' headers give the probe's fuzzer a head start.
for f in /usr/*-w64-mingw32/lib/*.dll; do
  [ -f "$f" ] && head -c 1024 "$f" >"$corpus/ProbeFuzzer/seed-$(basename "$f")"
done

for fuzzer in ProbeFuzzer CommandLineFuzzer; do
  echo "== $fuzzer, $seconds s"
  (cd build/fuzz && ./$fuzzer -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
    "corpus/$fuzzer" 2>"$fuzzer.log") || { tail -30 "build/fuzz/$fuzzer.log"; exit 1; }
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
    "build/fuzz/$fuzzer.log"
done
