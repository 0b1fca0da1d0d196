#!/bin/bash
# The main job: set up, build, and print the report for PATH; with no PATH,
# for the freshly built 32-bit program itself.
#   scripts/run.sh [PATH]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
{
  cmake --preset native && cmake --build --preset native --target tarnwick-probe
  cmake --preset win32 && cmake --build --preset win32
} >build.log 2>&1 || { cat build.log >&2; exit 1; }

build/native/tarnwick-probe "${1:-build/win32/tarnwick.exe}"
