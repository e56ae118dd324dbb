#!/usr/bin/env bash
# Runs a Win32 program under 32-bit wine, headless, in a prefix made once per build tree.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The tests name their prefix in YORL_WINE_PREFIX, ahead of a WINEPREFIX that the user may have set.
export WINEPREFIX="${YORL_WINE_PREFIX:-${WINEPREFIX:-$PWD/wineprefix}}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      WINEARCH=win32 wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Debian's wineserver ends as soon as its last program does, and a program that starts just then
# can find it going and end at once with status 1 and no word. One that stays 30 s after the last
# program serves the runs of a test one after another; when one already runs this does nothing.
wineserver -p30 2>/dev/null || true
exec wine "$@"
