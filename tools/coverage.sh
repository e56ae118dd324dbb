#!/usr/bin/env bash
# Line and branch coverage of the native tests and the fuzz corpus, with clang's source-based
# coverage: tools/coverage.sh [--corpus DIR]...
#
# Builds the coverage preset (build/coverage) and runs every native test but the valgrind runs,
# the release packages (made from the other presets' builds) and the one case that leaves no room
# to write a profile; replays each fuzz target's seed corpus (and any further corpus folders
# given, such as a fuzz run's work folder); then prints the figures for frame/, each machine's
# folder, host/core/, yorl-host's libraries and commands (yorl-host/*/) and editions/lv2/, and
# every branch of the machines' folders that no run took both ways. The machines are those of the
# build's list (build/coverage/machines.tsv).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --corpus) extra+=("$(realpath "$2")"); shift 2 ;;
    *) echo "usage: tools/coverage.sh [--corpus DIR]..." >&2; exit 2 ;;
  esac
done

build=build/coverage
profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
# %p: one file per process; %m: one per instrumented module, the plug-ins being modules of their own.
export LLVM_PROFILE_FILE=$root/$profiles/%p-%m.profraw
# Built afresh each time, so that the programs the build itself runs (the LV2 Turtle generators)
# are counted too.
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j6 --clean-first >/dev/null

# The bridge tests run the win32 preset's DLLs under wine when that preset is built; the coverage
# build's yorl-host finds its bridge there.
if [ -e dist/win32/yorl-bridge.exe ]; then export YORL_BRIDGE=$root/dist/win32/yorl-bridge.exe; fi
echo "coverage: native tests" >&2
# The full-disk case runs yorl-host under a file-size limit of 0, where no profile can be written.
GTEST_FILTER=-CliTest.AFullDiskFailsTheWriteAndKeepsTheOldOutput \
  ctest --preset coverage -j6 -E 'memcheck|packages' >"$build/ctest.log" || {
  tail -20 "$build/ctest.log" >&2
  echo "coverage: tests failed" >&2
  exit 1
}
machine_folders=()
while IFS=$'\t' read -r id _plugin folder _bundle fuzzer _rest; do
  [[ $id == \#* ]] && continue
  machine_folders+=("$folder")
  [ "$fuzzer" = - ] && continue
  echo "coverage: fuzz corpus of $id" >&2
  "$build/fuzz/$fuzzer" -runs=0 "$folder/corpus" "${extra[@]}" >"$build/replay-$id.log" 2>&1
done <"$build/machines.tsv"

llvm-profdata-16 merge -sparse "$profiles"/*.profraw -o "$build/coverage.profdata"
objects=()
while IFS= read -r file; do
  if llvm-objdump-16 -h "$file" 2>/dev/null | grep -q __llvm_covmap; then
    objects+=(-object "$file")
  fi
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -type f \( -name '*.so' -o -perm -u+x \) -print | sort)

folders=(frame "${machine_folders[@]}" host/core yorl-host/common yorl-host/sound yorl-host/plot yorl-host/validation
  yorl-host/cli editions/lv2)
# Functions that an object declares but never emits show up as "mismatched data"; they are counted
# in the objects that emit them.
llvm-cov-16 export -format=text -instr-profile="$build/coverage.profdata" "${objects[@]}" \
  2> >(grep -v 'functions have mismatched data' >&2) >"$build/coverage.json"
python3 tools/coverage_summary.py "$build/coverage.json" "$root" "$(IFS=,; echo "${machine_folders[*]}")" "${folders[@]}"
