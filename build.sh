#!/usr/bin/env bash
# Installs what is missing, builds both targets, the Windows x64 DAW editions, the web edition and
# the ARM builds into dist/, runs the main job
# and makes the release packages in dist/packages/.
#
# Every time stamp in the outputs is SOURCE_DATE_EPOCH, the time of the checked-out commit unless it
# is set, so that two builds of one commit give the same bytes (tools/reproduce.sh). YORL_JOBS sets
# the number of parallel jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH
fi
jobs=${YORL_JOBS:-$(nproc)}
for preset in linux win32 win64 web linux-aarch64 linux-armhf; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
if [ -x tools/demo.sh ]; then
  ./tools/demo.sh
fi
./tools/package.sh >/dev/null
echo "Built:"
find dist -maxdepth 3 -type f | sort | sed 's/^/  /'
