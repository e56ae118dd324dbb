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
exec wine "$@"
