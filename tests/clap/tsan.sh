#!/bin/sh
# The editors' threads under ThreadSanitizer: a build of its own (build/linux-tsan, clang with
# YORL_THREAD_SANITIZE; only the CLAP and VST3 plug-ins, the core test and our CLAP and VST3 view
# hosts), then each CLAP editor moved in our host while it processes on another thread, and each
# VST3 view's life cases (removed while blocks play on another thread). A race ends the host with
# TSan's report.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${YORL_TSAN_BUILD:-$root/build/linux-tsan}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 -DYORL_THREAD_SANITIZE=ON >/dev/null
cmake --build "$build" -j"${YORL_JOBS:-3}" --target clap_test_host yorl_clap_tavrin yorl_clap_sprunde \
  edition_core_test_tavrin edition_core_test_sprunde yorl_vst3_view_host yorl_vst3_tavrin yorl_vst3_sprunde >/dev/null
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
for id in tavrin sprunde; do
  plugin=$(awk -F'\t' -v id=$id '$1 == id { print $2 }' "$build/machines.tsv")
  /usr/bin/python3 "$root/tests/clap/clap_editor_test.py" threads --host "$build/tests/clap/clap-test-host" \
    --plugin "$build/dist/clap/$plugin.clap" --id "urn:yorl:$id" --skin "$root/machines/$id/skin" \
    --xvfb "$(command -v Xvfb)" --facts "$build/tests/clap/edition_core_test_$id"
  /usr/bin/python3 "$root/tests/vst3/vst3_view_test.py" threads --host "$build/tests/vst3/vst3_view_host" \
    --module "$build/dist/vst3/$plugin.vst3/Contents/x86_64-linux/$plugin.so" --skin "$root/machines/$id/skin" \
    --xvfb "$(command -v Xvfb)"
done
