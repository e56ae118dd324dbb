#!/usr/bin/env bash
# Installs what is missing, builds both targets into dist/, runs the main job and makes the
# release packages in dist/packages/.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh
jobs=$(nproc)
for preset in linux win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
if [ -x tools/demo.sh ]; then
  ./tools/demo.sh
fi
./tools/package.sh >/dev/null
echo "Built:"
find dist -maxdepth 3 -type f | sort | sed 's/^/  /'
