#!/usr/bin/env bash
# A longer fuzz run of one target: fuzz/run.sh fuzz_tavrin|fuzz_sprunde|fuzz_sound_check [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run.sh fuzz_tavrin|fuzz_sprunde|fuzz_sound_check [SECONDS]}
seconds=${2:-600}
cmake --preset linux-sanitize >/dev/null
cmake --build --preset linux-sanitize --target "$target"
corpus=fuzz/corpus/${target#fuzz_}
work=build/linux-sanitize/fuzz/$target-corpus
mkdir -p "$work"
exec "build/linux-sanitize/fuzz/$target" -max_total_time="$seconds" -timeout=10 "$work" "$corpus"
