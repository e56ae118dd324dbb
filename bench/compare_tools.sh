#!/usr/bin/env bash
# Renders one synthesised file (10 minutes of stereo noise, 32-bit float WAV at 44100 Hz) through
# yorl-host render and through the tools people use for the same job: SoX's and ffmpeg's biquad
# with the filter's coefficients, and ffmpeg's aecho with the 13 delays and gains of the echo's
# starting state; and through each Win32 DLL behind the bridge under wine, beside the native
# render, with wine's start-up (a render of one tick through the DLL) timed apart. Each command runs several times, the commands interleaved, each output removed
# before its run. Prints the median whole-process (wall-clock) time of each, the ratios to
# yorl-host, and each command's processing cost per sample: its CPU time (user and system) minus
# that of the same tool's plain copy of the file, over the samples (frames times channels). CPU
# time, not wall time, since yorl-host plays the channels and does its reading and writing on
# threads of their own, which hides the machines' work behind the copy's. Last, how far each peer's output
# lies from yorl-host's, to show they do the same job.
#
#   bench/compare_tools.sh [--runs N] [--minutes M] [--work DIR] [BUILD_ROOT]
#
# BUILD_ROOT as for bench/run.sh: without it build/linux, build/win32 and dist/, with it
# BUILD_ROOT/linux, BUILD_ROOT/win32 and BUILD_ROOT/dist. wine runs in WINEPREFIX, else in a prefix
# of the linux build tree. The work folder holds the input and each command's last output, eleven
# times the input's size (2.3 GB for 10 minutes); by default it is a new one in /dev/shm (else in
# TMPDIR), removed afterwards. yorl-host waits for its output to reach the disk (fsync) before it
# renames it into place, the peers do not: in a folder on a disk that wait counts in yorl-host's
# times, while in memory it costs nothing. Installs sox and ffmpeg from Debian's packages when
# they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
minutes=10
work=
root=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare_tools.sh: unknown option $1" >&2; exit 2 ;;
    *) root=$1; shift ;;
  esac
done

# The peers, from Debian's packages.
missing=()
command -v sox >/dev/null || missing+=(sox)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "compare_tools.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# yorl-host, the two machines and the pass-through machine that gives yorl-host's plain copy.
if [ -n "$root" ]; then
  root=$(realpath -m "$root")
  tree=$root/linux
  win_tree=$root/win32
  dist=$root/dist/linux
  win_dist=$root/dist/win32
  cmake --preset linux -B "$tree" -DYORL_DIST_DIR="$dist" >/dev/null
  cmake --preset win32 -B "$win_tree" -DYORL_DIST_DIR="$win_dist" -DYORL_NATIVE_BUILD_DIR="$tree" >/dev/null
else
  tree=build/linux
  win_tree=build/win32
  dist=dist/linux
  win_dist=dist/win32
  cmake --preset linux >/dev/null
  cmake --preset win32 >/dev/null
fi
cmake --build "$tree" -j "${YORL_BENCH_JOBS:-$(nproc)}" \
  --target yorl_host_cli yorl_tavrin yorl_sprunde yorl_pass_through >/dev/null
cmake --build "$win_tree" -j "${YORL_BENCH_JOBS:-$(nproc)}" --target yorl_bridge yorl_tavrin yorl_sprunde >/dev/null
host=$(realpath "$dist/yorl-host")
filter=$(realpath "$dist/Yorl Tavrin.so")
echo_plugin=$(realpath "$dist/Yorl Sprunde.so")
pass=$(realpath "$tree/bench/Pass Through.so")
filter_dll=$(realpath "$win_dist/Yorl Tavrin.dll")
echo_dll=$(realpath "$win_dist/Yorl Sprunde.dll")
export YORL_BRIDGE=$(realpath "$win_dist/yorl-bridge.exe")
export WINEPREFIX=${WINEPREFIX:-$(realpath "$tree")/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# wineserver quits three seconds after its last program and takes a second or two to come back:
# here it waits half a minute, so that each DLL render pays wine's start-up of one program alone.
wineserver -p30 2>/dev/null || true

if [ -z "$work" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
  work=$(mktemp -d "$base/compare_tools.XXXXXX")
  trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
fi

rate=44100
channels=2
seconds=$((minutes * 60))
samples=$((seconds * rate * channels))
input=$work/in.wav
# Noise at a quarter of full scale: the echo's gains add up to less than 2, so no tool clips.
sox -n -r $rate -c $channels -b 32 -e floating-point "$input" synth $seconds whitenoise vol 0.25
# One tick of the same, for wine's start-up and the DLL's loading alone.
tick_input=$work/tick.wav
sox -n -r $rate -c $channels -b 32 -e floating-point "$tick_input" synth 5512s whitenoise vol 0.25

# A low-pass near 2 kHz on the filter's grid, and its coefficients as the machine works them out
# (in double, each rounded to float once), for the peers.
filter_values=(b0=33042 "a1 % 1+a2=1319" b1=33318 a2=54666 b2=33042)
read -r b0 b1 b2 a1 a2 < <(python3 - <<'EOF'
import struct
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
b0 = f32((33042 - 32767) * 2**-14)
b1 = f32((33318 - 32767) * 2**-14)
b2 = f32((33042 - 32767) * 2**-14)
a1 = f32((0.0 + 1.0) * (1319 - 32767) * 2**-15)  # a1 as a fraction of 1 + a2, with a2 still 0
a1 = f32(54666 * a1 * 2**-15 / (0.0 + 1.0))      # rescaled when a2 takes 54666
a2 = f32((54666 - 32767) * 2**-15)
print(' '.join(repr(c) for c in (b0, b1, b2, a1, a2)))
EOF
)
set_args=()
for v in "${filter_values[@]}"; do set_args+=(--set "$v"); done

# The echo's starting state: 13 taps, gains 1/2 to 1/8192, the input itself at gain 1. aecho
# takes delays in milliseconds and truncates them to samples; a tenth of a sample more keeps each.
# aecho goes on past the input until the last echo has passed (11022 samples); yorl-host's echo
# gets a tail of a quarter second for the same.
read -r delays decays < <(python3 - <<EOF
taps = [5512, 8268, 9646, 10335, 10679, 10851, 10937, 10980, 11002, 11013, 11018, 11021, 11022]
print('|'.join('%.6f' % ((f + 0.1) * 1000 / $rate) for f in taps),
      '|'.join(repr(0.5 ** k) for k in range(1, len(taps) + 1)))
EOF
)

ffmpeg_run=(ffmpeg -nostdin -hide_banner -loglevel error -y -i "$input")
names=("yorl-host copy" "yorl-host filter" "yorl-host echo" "sox copy" "sox biquad" "ffmpeg copy"
       "ffmpeg biquad" "ffmpeg aecho" "filter DLL" "echo DLL" "filter DLL start" "echo DLL start")
run_command() {  # index output
  case $1 in
    0) "$host" render "$pass" "$input" "$2" ;;
    1) "$host" render "$filter" "$input" "$2" "${set_args[@]}" ;;
    2) "$host" render "$echo_plugin" "$input" "$2" --tail 0.25 ;;
    3) sox "$input" "$2" ;;
    4) sox "$input" "$2" biquad "$b0" "$b1" "$b2" 1 "$a1" "$a2" ;;
    5) "${ffmpeg_run[@]}" -c:a pcm_f32le "$2" ;;
    6) "${ffmpeg_run[@]}" -af "biquad=b0=$b0:b1=$b1:b2=$b2:a0=1:a1=$a1:a2=$a2" -c:a pcm_f32le "$2" ;;
    7) "${ffmpeg_run[@]}" -af "aecho=in_gain=1:out_gain=1:delays=$delays:decays=$decays" -c:a pcm_f32le "$2" ;;
    8) "$host" render "$filter_dll" "$input" "$2" "${set_args[@]}" ;;
    9) "$host" render "$echo_dll" "$input" "$2" --tail 0.25 ;;
    10) "$host" render "$filter_dll" "$tick_input" "$2" "${set_args[@]}" ;;
    11) "$host" render "$echo_dll" "$tick_input" "$2" ;;
  esac
}

# One timed run: wall, user and system seconds, appended to times/INDEX.
mkdir -p "$work/times"
time_command() {  # index
  local out=$work/out$1.wav
  rm -f "$out"
  local TIMEFORMAT='%3R %3U %3S'
  if ! { time run_command "$1" "$out" >"$work/log" 2>&1; } 2>>"$work/times/$1"; then
    echo "compare_tools.sh: ${names[$1]} failed:" >&2
    cat "$work/log" >&2
    exit 1
  fi
}

count=${#names[@]}
for ((i = 0; i < count; ++i)); do time_command "$i"; done  # warm-up, not counted
rm -f "$work"/times/*
for ((r = 0; r < runs; ++r)); do
  for ((t = 0; t < count; ++t)); do time_command $(((t + r) % count)); done
done

# How far each peer's output lies from yorl-host's: the peak of the difference, in dB full scale.
difference() {  # a b
  sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'
}
diff_filter_sox=$(difference "$work/out1.wav" "$work/out4.wav")
diff_filter_ffmpeg=$(difference "$work/out1.wav" "$work/out6.wav")
diff_echo_ffmpeg=$(difference "$work/out2.wav" "$work/out7.wav")
# Through the DLLs, the native render's very bytes.
for pair in "1 8" "2 9"; do
  set -- $pair
  if ! cmp -s "$work/out$1.wav" "$work/out$2.wav"; then
    echo "compare_tools.sh: ${names[$2]} differs from ${names[$1]}" >&2
    exit 1
  fi
done

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
python3 - "$work/times" "$runs" "$samples" "$cpu" "$(nproc)" "$minutes" "$diff_filter_sox" \
  "$diff_filter_ffmpeg" "$diff_echo_ffmpeg" "${names[@]}" <<'EOF'
import statistics, sys
times, runs, samples, cpu, cpus, minutes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:7]
diffs, names = sys.argv[7:10], sys.argv[10:]
wall = [[float(line.split()[0]) for line in open(f'{times}/{i}')] for i in range(len(names))]
cpu_time = [[sum(map(float, line.split()[1:])) for line in open(f'{times}/{i}')] for i in range(len(names))]
copy_of = {0: 0, 1: 0, 2: 0, 3: 3, 4: 3, 5: 5, 6: 5, 7: 5, 8: 0, 9: 0, 10: 10, 11: 11}
def median(v): return statistics.median(v)
def cost(i):  # ns per sample over the tool's plain copy, run by run
    return median([(a - b) * 1e9 / samples for a, b in zip(cpu_time[i], cpu_time[copy_of[i]])])
def ratio(a, b):  # run by run
    return median([x / y for x, y in zip(wall[a], wall[b])])

print(f'== {cpu}, {cpus} processors')
print(f'== {minutes} minutes of stereo noise, 32-bit float WAV at 44100 Hz ({samples} samples); '
      f'median of {runs} interleaved runs')
print(f'{"command":<18} {"wall s":>8} {"(fastest, slowest)":>19} {"cpu s":>8} {"ns/sample over its copy":>24}')
for i, name in enumerate(names):
    extra = '' if copy_of[i] == i else f'{cost(i):24.2f}'
    spread = f'({min(wall[i]):.3f}, {max(wall[i]):.3f})'
    print(f'{name:<18} {median(wall[i]):8.3f} {spread:>19} {median(cpu_time[i]):8.3f} {extra}')
print()
print('end to end, the peer\'s time over yorl-host\'s:')
print(f'  filter: sox biquad {ratio(4, 1):.2f}x (goal at least 1.5x), ffmpeg biquad {ratio(6, 1):.2f}x')
print(f'  echo:   ffmpeg aecho {ratio(7, 2):.2f}x (goal at least 2.5x)')
print('processing cost per sample (CPU time), yorl-host\'s over the peer\'s:')
print(f'  filter: over sox biquad {cost(1) / cost(4):.2f}, over ffmpeg biquad {cost(1) / cost(6):.2f}')
print(f'  echo:   over ffmpeg aecho {cost(2) / cost(7):.3f} (goal at most 0.2)')
def net_ratio(dll, start, native):  # run by run, the start-up taken off the DLL's time
    return median([(x - s) / y for x, s, y in zip(wall[dll], wall[start], wall[native])])
print('through the DLL behind the bridge, its time over the native render\'s (goal at most 1.5x without wine\'s start-up):')
for label, dll, start, native in (('filter', 8, 10, 1), ('echo', 9, 11, 2)):
    print(f'  {label}: {ratio(dll, native):.2f}x whole, {net_ratio(dll, start, native):.2f}x without the start-up '
          f'(wine\'s start-up and loading the DLL: {median(wall[start]):.3f} s, wineserver already up)')
print('peak of the difference from yorl-host\'s output: '
      f'sox biquad {diffs[0]} dBFS, ffmpeg biquad {diffs[1]} dBFS, ffmpeg aecho {diffs[2]} dBFS')
EOF
