#!/bin/sh
# Runs a Windows program under wine64 with a private prefix:
#   wine-run.sh --prefix DIR [--copy-of SEED] PROGRAM [ARGS...]
# The prefix is made on first use: as a copy of the prefix SEED when given
# (itself made first if need be), which takes a second where wineboot takes
# up to a minute. Without an X display the program runs under a virtual one
# (xvfb-run).
set -eu

prefix= seed=
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
if [ "${1:-}" = "--copy-of" ]; then
  seed=$(realpath -m "$2")
  shift 2
fi
: "${prefix:=${TARNWICK_WINEPREFIX:-$HOME/.cache/tarnwick/wine-prefix}}"
prefix=$(realpath -m "$prefix")  # Wine takes only an absolute prefix

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -f "$prefix/.tarnwick-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.tarnwick-ready" ] && [ -n "$seed" ]; then
      [ -f "$seed/.tarnwick-ready" ] || "$0" --prefix "$seed" cmd /c exit >/dev/null 2>&1 </dev/null
      rm -rf "$prefix"
      # Wine keeps the registry in memory and saves it by renaming a new file
      # into place, so a live seed copies as a whole prefix.
      cp -a "$seed" "$prefix"
    fi
    if [ ! -f "$prefix/.tarnwick-ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      # The Japanese UI fonts and Courier New map to IPAGothic, which has
      # glyphs for every text of the program;
      # windows draw their own frames (there is no window manager on a virtual
      # display); a crash ends the program instead of waiting in a debugger.
      reg=$(mktemp --suffix=.reg)
      cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS UI Gothic"="IPAGothic"
"MS Gothic"="IPAGothic"
"MS PGothic"="IPAGothic"
"Meiryo UI"="IPAGothic"
"Yu Gothic UI"="IPAGothic"
"Courier New"="IPAGothic"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
      "$wine" regedit /S "$(WINEDEBUG=-all "$wine" winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
      rm -f "$reg"
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
      touch "$prefix/.tarnwick-ready"
    fi
  ) 9>"$prefix.lock"
fi

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$wine" "$@"
fi
exec "$wine" "$@"
