#!/usr/bin/env bash
# Builds the benchmarks natively and for Win32, then runs them: Google Benchmark against the native
# plug-ins, and the timing program against the Win32 DLLs under wine. Each prints nanoseconds per
# sample of every machine beside its plain reference, measured in the same run, and the ratios.
#
#   bench/run.sh [--against DIST] [BUILD_ROOT]
#
# Without BUILD_ROOT the presets' trees (build/linux, build/win32, with dist/) are used; with it,
# BUILD_ROOT/linux and BUILD_ROOT/win32, whose plug-ins go to BUILD_ROOT/dist. --against DIST adds
# the plug-ins of another build of the same machines (DIST/linux, DIST/win32: the dist/ folder of
# another checkout, such as main's) as a side of every case, and the ratio of the machine to them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${YORL_BENCH_JOBS:-$(nproc)}

native_earlier=()
win32_earlier=()
if [ "${1:-}" = --against ]; then
  against=$(realpath "$2")
  native_earlier=("--earlier-plugin-dir=$against/linux")
  win32_earlier=("--earlier-plugin-dir=Z:$against/win32")
  shift 2
fi

if [ $# -ge 1 ]; then
  root=$(realpath -m "$1")
  linux_tree=$root/linux
  win32_tree=$root/win32
  cmake --preset linux -B "$linux_tree" -DYORL_DIST_DIR="$root/dist/linux" >/dev/null
  cmake --preset win32 -B "$win32_tree" -DYORL_DIST_DIR="$root/dist/win32" \
    -DYORL_NATIVE_BUILD_DIR="$linux_tree" -DYORL_NATIVE_DIST_DIR="$root/dist/linux" >/dev/null
else
  linux_tree=build/linux
  win32_tree=build/win32
  cmake --preset linux >/dev/null
  cmake --preset win32 >/dev/null
fi
cmake --build "$linux_tree" -j "$jobs" --target machine_bench machine_timing >/dev/null
cmake --build "$win32_tree" -j "$jobs" --target machine_timing >/dev/null

echo "== $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) processors"
echo "== native, Google Benchmark (median of 5 repetitions, interleaved)"
"$linux_tree/bench/machine_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 "${native_earlier[@]}" 2>&1
echo
echo "== Win32 DLLs under wine, timing program"
YORL_WINE_PREFIX="$PWD/$win32_tree/wineprefix" cmake/wine-run.sh "$win32_tree/bench/machine_timing.exe" --rounds=9 \
  "${win32_earlier[@]}"
