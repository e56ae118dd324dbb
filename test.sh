#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: native, native under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Win32 DLLs under wine, the Windows x64 DAW
# editions under 64-bit wine, and the web edition in Node and headless Chromium.
set -uo pipefail
cd "$(dirname "$0")"
./tools/setup.sh || exit 1
jobs=$(nproc)
presets=(linux linux-sanitize win32 win64 web)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" || {
    echo "test.sh: building $preset failed" >&2
    exit 1
  }
done
failed=()
for preset in "${presets[@]}"; do
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: tests failed in: ${failed[*]}" >&2
  exit 1
fi
