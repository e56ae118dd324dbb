#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: native, native under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Win32 DLLs under wine, the Windows x64 DAW
# editions under 64-bit wine, the web edition in Node and headless Chromium, the machines built for
# aarch64 and armhf under qemu-user, the editors' threads under ThreadSanitizer, and the generic
# suites again over a third machine (tests/three_machines.sh).
set -uo pipefail
cd "$(dirname "$0")"
./tools/setup.sh || exit 1
jobs=$(nproc)
presets=(linux linux-sanitize win32 win64 web linux-aarch64 linux-armhf)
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
# The editors' threads under ThreadSanitizer: a small build of its own.
echo "== tests: threads"
YORL_JOBS=$jobs tests/clap/tsan.sh || failed+=(threads)
# A third machine, the test fixture tests/gain_machine, added with its one line in a copy of the
# tree: every generic suite over three machines.
echo "== tests: three machines"
YORL_JOBS=$jobs tests/three_machines.sh || failed+=(three-machines)
if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: tests failed in: ${failed[*]}" >&2
  exit 1
fi
