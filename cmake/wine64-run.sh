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
exec "$wine64" "$@"
