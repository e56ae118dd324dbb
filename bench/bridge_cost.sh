#!/usr/bin/env bash
# What the bridge costs: the wall time and the CPU time (user and system, the whole process tree)
# that `yorl-host render` takes per second of sound through each Win32 DLL under wine, beside the
# same render through the native plug-in, at the given ticks. Each side renders a short and a long
# file of mono noise; the difference between the two, over the difference in length, is the cost
# per rendered second with wine's start-up and the loading taken off. Every render is timed by
# bench/tree_time.py (wait4's resource usage, in microseconds); the sides run interleaved, one of
# each per round, and each figure is given as the minimum, median and maximum over the rounds.
#
#   bench/bridge_cost.sh [--runs N] [--seconds S] [--ticks "1 64 5512"] [--against DIST] [BUILD_ROOT]
#
# BUILD_ROOT as for bench/run.sh. --against DIST adds the DLLs behind another build's yorl-host and
# bridge (DIST/linux/yorl-host, DIST/win32: the dist/ folder of another checkout) as a third side.
# wineserver is kept running for the whole measurement, so that no run pays for its start, and
# stopped at the end. Needs sox and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
seconds=600
ticks="1 64 5512"
root=
against=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --ticks) ticks=$2; shift 2 ;;
    --against) against=$(realpath "$2"); shift 2 ;;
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
short=10
[ "$seconds" -gt "$short" ] || { echo "bridge_cost.sh: --seconds must be more than $short" >&2; exit 2; }
sides="so dll"
[ -n "$against" ] && sides="so dll before"
for needed in "$dist/linux/yorl-host" "$dist/win32/yorl-bridge.exe" \
  ${against:+"$against/linux/yorl-host" "$against/win32/yorl-bridge.exe"}; do
  [ -e "$needed" ] || { echo "bridge_cost.sh: $needed is missing: build the linux and win32 presets" >&2; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$prefix}
timer=$PWD/bench/tree_time.py
python=$(command -v python3)

work=$(mktemp -d "${TMPDIR:-/tmp}/bridge-cost.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
sox -n -r 44100 -c 1 -b 32 -e floating-point "$work/short.wav" synth "$short" whitenoise vol 0.25
sox -n -r 44100 -c 1 -b 32 -e floating-point "$work/long.wav" synth "$seconds" whitenoise vol 0.25
mkdir -p "$WINEPREFIX"
wineserver -p 600
YORL_BRIDGE=$dist/win32/yorl-bridge.exe "$dist/linux/yorl-host" info "$dist/win32/Yorl Tavrin.dll" >/dev/null

# One render of SIDE's MACHINE on LENGTH.wav at TICK: prints "WALL CPU" in microseconds.
render() {
  local side=$1 machine=$2 length=$3 tick=$4 from=$dist plugin
  [ "$side" = before ] && from=$against
  plugin="$from/win32/$machine.dll"
  [ "$side" = so ] && plugin="$from/linux/$machine.so"
  YORL_BRIDGE=$from/win32/yorl-bridge.exe "$python" "$timer" --output "$work/time" \
    "$from/linux/yorl-host" render "$plugin" "$work/$length.wav" "$work/out.wav" --tick-samples "$tick" ||
    { echo "bridge_cost.sh: the render of $plugin failed" >&2; exit 1; }
  awk '{ print $1, $2 }' "$work/time"
}
# Minimum, median and maximum of the numbers on standard input.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " " f " " f, v[1], m, v[NR] }'
}

span=$((seconds - short))
echo "== microseconds per second of mono sound at 44100 Hz (${seconds} s less ${short} s), $runs interleaved rounds"
echo "== each figure: minimum / median / maximum over the rounds; the ratio is each round's, to native"
printf '%-13s %5s  %-7s %-22s %-22s %-22s %-22s\n' machine tick side "wall" "wall ratio" "CPU" "CPU ratio"
small=0
for machine in "Yorl Tavrin" "Yorl Sprunde"; do
  for tick in $ticks; do
    declare -A wall=() cpu=()
    for _ in $(seq "$runs"); do
      for side in $sides; do
        timed=$(render "$side" "$machine" short "$tick")
        read -r ws cs <<<"$timed"
        timed=$(render "$side" "$machine" long "$tick")
        read -r wl cl <<<"$timed"
        wall[$side]+="$(awk -v l="$wl" -v s="$ws" -v d="$span" 'BEGIN { printf "%.3f", (l - s) / d }') "
        cpu[$side]+="$(awk -v l="$cl" -v s="$cs" -v d="$span" 'BEGIN { printf "%.3f", (l - s) / d }') "
        # A difference of fewer than a thousand microseconds is too short to trust.
        if [ $((wl - ws)) -lt 1000 ] || [ $((cl - cs)) -lt 1000 ]; then small=1; fi
      done
    done
    ratios() {  # each round's figure of side $2 over native's, from the array named $1
      local -n figures=$1
      paste -d' ' <(tr ' ' '\n' <<<"${figures[$2]}" | grep .) <(tr ' ' '\n' <<<"${figures[so]}" | grep .) |
        awk '{ printf "%.3f\n", ($2 > 0) ? $1 / $2 : 0 }'
    }
    for side in $sides; do
      w=$(tr ' ' '\n' <<<"${wall[$side]}" | grep . | spread '%.1f')
      c=$(tr ' ' '\n' <<<"${cpu[$side]}" | grep . | spread '%.1f')
      wr=- cr=-
      if [ "$side" != so ]; then
        wr=$(ratios wall "$side" | spread '%.2f')
        cr=$(ratios cpu "$side" | spread '%.2f')
      fi
      printf '%-13s %5s  %-7s %-22s %-22s %-22s %-22s\n' "$machine" "$tick" "$side" "$w" "$wr" "$c" "$cr"
    done
    unset wall cpu
  done
done
[ "$small" = 0 ] || echo "== some differences were under 1000 us: lengthen --seconds for figures to trust"
