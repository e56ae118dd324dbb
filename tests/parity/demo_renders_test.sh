#!/usr/bin/env bash
# yorl-host of another architecture (run under its emulator), with that architecture's plug-ins,
# against the native yorl-host and plug-ins: the demo's sounds (synth drums, synth sweep), each
# through every machine at its starting state and at each named setting as tools/demo.sh renders
# them, the plot's SVG of each, and `info`; every file byte for byte.
#
#   demo_renders_test.sh NATIVE_DIST TARGET_DIST MACHINE_LIST SCRATCH EMULATOR...
set -uo pipefail
native=$1 target=$2 list=$3 scratch=$4
shift 4
emulator=("$@")
rm -rf "$scratch"
mkdir -p "$scratch/native" "$scratch/target"
failures=0
compared=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# both NAME ARGUMENTS...: the same command through both builds, in their own folders, with the
# plug-in of each build where an argument is @PLUGIN@ (the one of $plugin).
both() {
  local name=$1
  shift
  local side host dist
  for side in native target; do
    if [ $side = native ]; then host=("$native/yorl-host") dist=$native; else host=("${emulator[@]}" "$target/yorl-host") dist=$target; fi
    (cd "$scratch/$side" && "${host[@]}" "${@//@PLUGIN@/$dist/$plugin.so}" >"$name.out" 2>"$name.err") ||
      fail "$side: yorl-host $*: $(tail -3 "$scratch/$side/$name.err")"
  done
}
same() {
  compared=$((compared + 1))
  cmp "$scratch/native/$1" "$scratch/target/$1" || fail "$1 differs from the native build's"
}

plugin=
for input in drums sweep; do
  both "synth-$input" synth "$input" "$input.wav"
  same "$input.wav"
  cp "$scratch/native/$input.wav" "$scratch/target/$input.wav"  # the same input for both from here on
done
while IFS=$'\t' read -r id plugin _rest; do
  [[ $id == \#* ]] && continue
  both "$id-info" info @PLUGIN@
  # The plug-in's own path is the only line that may differ.
  diff <(grep -v '^  plug-in ' "$scratch/native/$id-info.out") <(grep -v '^  plug-in ' "$scratch/target/$id-info.out") >/dev/null ||
    fail "$id: info differs from the native build's"
  settings=(start $(awk '/^named settings/ { listed = 1; next } listed && /^  [^ ]/ { print $1 }' "$scratch/native/$id-info.out"))
  for setting in "${settings[@]}"; do
    options=()
    [ "$setting" = start ] || options=(--preset "$setting")
    both "$id-$setting-plot" plot @PLUGIN@ "$id-$setting.svg" "${options[@]}"
    same "$id-$setting.svg"
    for input in drums sweep; do
      both "$id-$setting-$input" render @PLUGIN@ "$input.wav" "$id-$setting-$input.wav" "${options[@]}" --tail 2 --encoding float
      same "$id-$setting-$input.wav"
    done
  done
done <"$list"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures; the files are in $scratch"
  exit 1
fi
rm -rf "$scratch"
echo "$compared files of yorl-host's synth, render and plot: the native build's bytes"
