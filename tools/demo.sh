#!/usr/bin/env bash
# The main job: plays drum hits and a sawtooth sweep, made here, through both machines at their
# starting state and at a few telling settings, with a plot of each setting and the info of both
# machines, into the demo folder.
#
#   tools/demo.sh [LINUX_DIST_DIR [DEMO_DIR]]
#
# LINUX_DIST_DIR (or $YORL_DIST_DIR) holds yorl-host and the native plug-ins, dist/linux by default;
# DEMO_DIR (or $YORL_DEMO_DIR) is where the demo goes, "demo" beside LINUX_DIST_DIR by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:-${YORL_DIST_DIR:-$root/dist/linux}}
demo=${2:-${YORL_DEMO_DIR:-$(dirname "$dist")/demo}}
if [ ! -d "$dist" ]; then
  echo "demo: $dist is no folder; build the native target first" >&2
  exit 1
fi
dist=$(cd "$dist" && pwd)
host=$dist/yorl-host
tavrin="$dist/Yorl Tavrin.so"
sprunde="$dist/Yorl Sprunde.so"
for needed in "$host" "$tavrin" "$sprunde"; do
  if [ ! -e "$needed" ]; then
    echo "demo: $needed is missing; build the native target first" >&2
    exit 1
  fi
done
mkdir -p "$demo"
log=$demo/demo.txt
: >"$log.tmp"

"$host" synth drums "$demo/drums.wav" >>"$log.tmp"
"$host" synth sweep "$demo/sweep.wav" >>"$log.tmp"
# Run from the plug-ins' folder, so that the info names them without this machine's path.
(cd "$dist" && "$host" info "Yorl Tavrin.so") >"$demo/tavrin-info.txt.tmp"
(cd "$dist" && "$host" info "Yorl Sprunde.so") >"$demo/sprunde-info.txt.tmp"
mv "$demo/tavrin-info.txt.tmp" "$demo/tavrin-info.txt"
mv "$demo/sprunde-info.txt.tmp" "$demo/sprunde-info.txt"

rows=""

# setting PLUGIN STEM "what it is" [NAME=VALUE]...: a plot and both signals through one setting.
setting() {
  local plugin=$1 stem=$2 about=$3
  shift 3
  local options=()
  for value in "$@"; do options+=(--set "$value"); done
  echo "== $stem: $about" >>"$log.tmp"
  "$host" plot "$plugin" "$demo/$stem.svg" "${options[@]}" >>"$log.tmp"
  for input in drums sweep; do
    # Float samples keep every output whole, however loud; two seconds let the echoes ring out.
    "$host" render "$plugin" "$demo/$input.wav" "$demo/$stem-$input.wav" "${options[@]}" \
      --tail 2 --encoding float >>"$log.tmp" 2>&1
  done
  rows+="<tr><td><b>$stem</b><br>$about<br><audio controls src=\"$stem-drums.wav\"></audio><br>"
  rows+="<audio controls src=\"$stem-sweep.wav\"></audio></td><td><img src=\"$stem.svg\" width=\"640\"></td></tr>"$'\n'
}

# Yorl Tavrin: raw coefficients. b0, b1, b2 are (v - 32767) / 16384; a2 is (v - 32767) / 32768;
# "a1 % 1+a2" is a1 / (1 + a2) in the same steps, a little above the target to make up for the
# rescaling that applying "a2" gives it.
setting "$tavrin" tavrin-start "starting state: a pole next to the Nyquist frequency, +96 dB there (loud!)"
setting "$tavrin" tavrin-defaults "the declared default values, all applied at once: nearly a first difference" \
  "b0=49152" "a1 % 1+a2=65534" "b1=32767" "a2=32767" "b2=16384"
setting "$tavrin" tavrin-lowpass "resonant low-pass at 800 Hz, Q 4" \
  "b0=32819" "a1 % 1+a2=211" "b1=32872" "a2=64616" "b2=32819"
setting "$tavrin" tavrin-bandpass "band-pass at 2.5 kHz, Q 2" \
  "b0=34081" "a1 % 1+a2=2055" "b1=0.0000" "a2=60280" "b2=31453"
tavrin_rows=$rows
rows=""

# Yorl Sprunde: Delta T in raw steps of 88200/65534 samples; Attenuation as its text shows it.
setting "$sprunde" sprunde-start "starting state: first bounce after 125 ms, each one half of the one before"
setting "$sprunde" sprunde-flutter "a ball on a hard floor: 37 ms, 70.3% per bounce" \
  "Delta T=1200" "Attenuation=70.3%"
setting "$sprunde" sprunde-slow "a slow, long train: 0.5 s, 75% per bounce" \
  "Delta T=16384" "Attenuation=75.0%"
setting "$sprunde" sprunde-slap "a short slap: 62 ms, a quarter per bounce" \
  "Delta T=2048" "Attenuation=25%"

{
  echo "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Yorl machines: demo</title></head><body>"
  echo "<h1>Yorl machines: demo</h1><p>Drum hits and a sawtooth sweep through each machine.</p>"
  echo "<h2>Yorl Tavrin</h2><pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$demo/tavrin-info.txt")</pre><table>"
  printf '%s' "$tavrin_rows"
  echo "</table><h2>Yorl Sprunde</h2><pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$demo/sprunde-info.txt")</pre><table>"
  printf '%s' "$rows"
  echo "</table></body></html>"
} >"$demo/index.html.tmp"
mv "$demo/index.html.tmp" "$demo/index.html"
mv "$log.tmp" "$log"
echo "demo: $(find "$demo" -maxdepth 1 -name '*.wav' | wc -l) sound files and $(find "$demo" -maxdepth 1 -name '*.svg' | wc -l) plots in $demo"
