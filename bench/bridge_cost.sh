#!/usr/bin/env bash
# What the bridge costs: the CPU time (user and system, the whole process tree) that `yorl-host
# render` spends per second of sound through each Win32 DLL under wine, beside the same render
# through the native plug-in, at the given ticks. Each side renders a short and a long file of
# mono noise; the difference between the two, over the difference in length, is the cost per
# rendered second with wine's start-up and the loading taken off. The commands run interleaved,
# several times each, and the medians are compared.
#
#   bench/bridge_cost.sh [--runs N] [--seconds S] [--ticks "1 64 5512"] [BUILD_ROOT]
#
# BUILD_ROOT as for bench/run.sh. wineserver is kept running for the whole measurement, so that
# no run pays for its start, and stopped at the end. Needs sox.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
seconds=160
ticks="1 64 5512"
root=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --ticks) ticks=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bridge_cost.sh: unknown option $1" >&2; exit 2 ;;
    *) root=$1; shift ;;
  esac
done

if [ -n "$root" ]; then
  root=$(realpath -m "$root")
  dist=$root/dist
  prefix=$root/win32/wineprefix
else
  dist=$PWD/dist
  prefix=$PWD/build/win32/wineprefix
fi
host=$dist/linux/yorl-host
for needed in "$host" "$dist/win32/yorl-bridge.exe"; do
  [ -e "$needed" ] || { echo "bridge_cost.sh: $needed is missing: build the linux and win32 presets" >&2; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$prefix}
export YORL_BRIDGE=$dist/win32/yorl-bridge.exe

work=$(mktemp -d "${TMPDIR:-/tmp}/bridge-cost.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
short=10
sox -n -r 44100 -c 1 -b 32 -e floating-point "$work/short.wav" synth "$short" whitenoise vol 0.25
sox -n -r 44100 -c 1 -b 32 -e floating-point "$work/long.wav" synth "$seconds" whitenoise vol 0.25
mkdir -p "$WINEPREFIX"
wineserver -p 600
"$host" info "$dist/win32/Yorl Tavrin.dll" >/dev/null

# The CPU seconds of one render.
cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$host" render "$1" "$2" "$work/out.wav" --tick-samples "$3" \
    >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== CPU seconds per second of mono sound at 44100 Hz, median of $runs runs (${seconds} s less ${short} s)"
printf '%-14s %6s  %10s  %10s  %6s\n' machine tick native DLL ratio
for machine in "Yorl Tavrin" "Yorl Sprunde"; do
  for tick in $ticks; do
    declare -A samples=()
    for _ in $(seq "$runs"); do
      for side in so dll; do
        plugin="$dist/linux/$machine.so"
        [ "$side" = dll ] && plugin="$dist/win32/$machine.dll"
        for length in short long; do
          samples[$side-$length]+="$(cpu "$plugin" "$work/$length.wav" "$tick") "
        done
      done
    done
    per_second() {
      local long_cpu short_cpu
      long_cpu=$(tr ' ' '\n' <<<"${samples[$1-long]}" | grep . | median)
      short_cpu=$(tr ' ' '\n' <<<"${samples[$1-short]}" | grep . | median)
      awk -v l="$long_cpu" -v s="$short_cpu" -v d="$((seconds - short))" 'BEGIN { printf "%.5f", (l - s) / d }'
    }
    native=$(per_second so)
    dll=$(per_second dll)
    ratio=$(awk -v a="$dll" -v b="$native" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
    printf '%-14s %6s  %10s  %10s  %6s\n' "$machine" "$tick" "$native" "$dll" "${ratio}x"
    unset samples
  done
done
