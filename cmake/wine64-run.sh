#!/usr/bin/env bash
# Runs a Windows x64 program under 64-bit wine, headless, in a 64-bit prefix made once per build
# tree (or YORL_WINE64_PREFIX).
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${YORL_WINE64_PREFIX:-$PWD/wineprefix64}"
wine64=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      WINEARCH=win64 "$wine64" wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX="$WINEPREFIX" wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Debian's wineserver ends as soon as its last program does, and a program that starts just then
# can find it going and end at once with status 1 and no word. One that stays 30 s after the last
# program serves the runs of a test one after another; when one already runs this does nothing.
wineserver -p30 2>/dev/null || true
exec "$wine64" "$@"
