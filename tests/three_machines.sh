#!/usr/bin/env bash
# The three-machine job: keeps "Adding a machine" (docs/architecture.md) true. A copy of this tree
# gets the test fixture tests/gain_machine as machines/gain and the one line `machines/gain` in
# YORL_MACHINE_FOLDERS, nothing else; there the native, Win32, Win64, web and ARM presets are built and
# every one of their tests runs over the three machines, and the gain's fuzz target runs for a few
# seconds in the sanitizer preset.
#
#   tests/three_machines.sh [WORK_DIR]    WORK_DIR: build/three-machines by default
#
# The copy is refreshed in place (its build trees are kept), so that a second run rebuilds only
# what changed. YORL_JOBS sets the number of parallel jobs (all processors by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/three-machines}
jobs=${YORL_JOBS:-$(nproc)}
copy=$work/src
mkdir -p "$copy"

# The tree as it stands, tracked and new files alike (not the ignored build trees and outputs).
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xpf - -C "$copy"
# The machine's folder and its line.
rm -rf "$copy/machines/gain"
cp -a "$copy/tests/gain_machine" "$copy/machines/gain"
sed -i 's|^  machines/sprunde$|&\n  machines/gain|' "$copy/CMakeLists.txt"
grep -qx '  machines/gain' "$copy/CMakeLists.txt" || {
  echo "three_machines: no place for the line machines/gain in YORL_MACHINE_FOLDERS" >&2
  exit 1
}
# A repository of its own, its files all added as a contributor's would be: the tests that ask git
# which files are the tree's see the copy's.
[ -d "$copy/.git" ] || git -C "$copy" init -q
git -C "$copy" add -A

cd "$copy"
presets=(linux win32 win64 web linux-aarch64 linux-armhf)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
grep -q '^gain	Yorl Gain	machines/gain	' build/linux/machines.tsv || {
  echo "three_machines: the build's list does not hold the gain" >&2
  exit 1
}
# The build trees' wine prefixes made first, one at a time, so that the tests do not all start
# wine at once in a prefix that is not there yet.
for tree in build/linux build/win32; do
  YORL_WINE_PREFIX=$PWD/$tree/wineprefix cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
done
# Every test of the presets but the pages' own (tests/docs), which show the shipped machines.
failed=()
for preset in "${presets[@]}"; do
  echo "== three machines: $preset"
  ctest --preset "$preset" -j "$jobs" -E '\.docs$' || failed+=("$preset")
done
echo "== three machines: fuzz_gain"
cmake --preset linux-sanitize -DYORL_FUZZ_SECONDS=10 >/dev/null
cmake --build --preset linux-sanitize -j "$jobs" --target fuzz_gain
ctest --preset linux-sanitize -R '\.fuzz\.fuzz_gain$' || failed+=(fuzz)
if [ "${#failed[@]}" -gt 0 ]; then
  echo "three_machines: tests failed in: ${failed[*]}" >&2
  exit 1
fi
