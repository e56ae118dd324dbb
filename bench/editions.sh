#!/usr/bin/env bash
# Builds the native editions and the editions' benchmark, installs the peer plug-ins it times
# them beside (bench/setup.sh), and runs it: our CLAP, VST3 and LV2 editions through their formats,
# Debian's peers through lilv, and the floors, at blocks of 32 to 4096 frames, 1, 8 and 64
# instances, mono and stereo, best of interleaved rounds. Its arguments go to the benchmark
# (editions_bench --help).
#
#   bench/editions.sh [--rounds=5] [--blocks=32,64,128,256,1024,4096] [--instances=1,8,64] ...
set -euo pipefail
cd "$(dirname "$0")/.."
bench/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${YORL_BENCH_JOBS:-3}" >/dev/null
exec build/linux/bench/editions_bench --dist=dist "$@"
