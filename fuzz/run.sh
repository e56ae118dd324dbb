#!/usr/bin/env bash
# A longer fuzz run of one target: fuzz/run.sh TARGET [SECONDS], TARGET being fuzz_ID for a machine
# that declares a fuzz model (cmake/machines.cmake), fuzz_sound_check or fuzz_wire.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux-sanitize >/dev/null
if [ $# -eq 0 ]; then
  targets=()
  while IFS=$'\t' read -r id _plugin _folder _bundle fuzzer _rest; do
    [[ $id == \#* || $fuzzer == - ]] || targets+=("$fuzzer")
  done <build/linux-sanitize/machines.tsv
  targets+=(fuzz_sound_check fuzz_wire)
  echo "usage: fuzz/run.sh $(IFS='|'; echo "${targets[*]}") [SECONDS]" >&2
  exit 1
fi
target=$1
seconds=${2:-600}
cmake --build --preset linux-sanitize --target "$target"
# A machine's seeds are in the corpus folder beside its declaration.
corpus=fuzz/corpus/${target#fuzz_}
while IFS=$'\t' read -r id _plugin folder _bundle fuzzer _rest; do
  [[ $id != \#* && $fuzzer == "$target" ]] && corpus=$folder/corpus
done <build/linux-sanitize/machines.tsv
work=build/linux-sanitize/fuzz/$target-corpus
mkdir -p "$work"
# Sound files are larger than the 4 KB that libFuzzer's inputs stay within unless told otherwise.
lengths=()
[[ $target == fuzz_sound_check ]] && lengths=(-max_len=1048576)
exec "build/linux-sanitize/fuzz/$target" -max_total_time="$seconds" "${lengths[@]}" -timeout=10 "$work" "$corpus"
