#!/usr/bin/env bash
# The main job: plays drum hits and a sawtooth sweep, made here, through every machine at its
# starting state and at each of its named settings, with a plot of each setting and the info of
# each machine, into the demo folder.
#
#   tools/demo.sh [LINUX_DIST_DIR [DEMO_DIR [MACHINE_LIST]]]
#
# LINUX_DIST_DIR (or $YORL_DIST_DIR) holds yorl-host and the native plug-ins, dist/linux by default;
# DEMO_DIR (or $YORL_DEMO_DIR) is where the demo goes, "demo" beside LINUX_DIST_DIR by default;
# MACHINE_LIST (or $YORL_MACHINE_LIST) is the list of machines that the build wrote
# (cmake/machines.cmake), build/linux/machines.tsv by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:-${YORL_DIST_DIR:-$root/dist/linux}}
demo=${2:-${YORL_DEMO_DIR:-$(dirname "$dist")/demo}}
list=${3:-${YORL_MACHINE_LIST:-$root/build/linux/machines.tsv}}
if [ ! -d "$dist" ]; then
  echo "demo: $dist is no folder; build the native target first" >&2
  exit 1
fi
dist=$(cd "$dist" && pwd)
host=$dist/yorl-host
# Each machine: its id (the stem of its files here), its plug-in's name, and its starting state.
ids=()
plugins=()
starts=()
if [ -e "$list" ]; then
  while IFS=$'\t' read -r id plugin _folder _bundle _fuzzer _preview _summary start; do
    [[ $id == \#* ]] && continue
    ids+=("$id")
    plugins+=("$plugin")
    starts+=("$start")
  done <"$list"
fi
if [ "${#ids[@]}" -eq 0 ]; then
  echo "demo: $list lists no machines; build the native target first" >&2
  exit 1
fi
required=("$host")
for plugin in "${plugins[@]}"; do required+=("$dist/$plugin.so"); done
for needed in "${required[@]}"; do
  if [ ! -e "$needed" ]; then
    echo "demo: $needed is missing; build the native target first" >&2
    exit 1
  fi
done
mkdir -p "$demo"
log=$demo/demo.txt
: >"$log.tmp"

# Every file is written from the demo folder by its name there, so that demo.txt names no folder of
# this machine.
(cd "$demo" && "$host" synth drums drums.wav) >>"$log.tmp"
(cd "$demo" && "$host" synth sweep sweep.wav) >>"$log.tmp"
# Run from the plug-ins' folder, so that the info names them without this machine's path.
for i in "${!ids[@]}"; do
  (cd "$dist" && "$host" info "${plugins[i]}.so") >"$demo/${ids[i]}-info.txt.tmp"
done
for id in "${ids[@]}"; do
  mv "$demo/$id-info.txt.tmp" "$demo/$id-info.txt"
done

# The named settings that `info` lists for a plug-in: one "NAME<tab>DESCRIPTION" line each.
named_settings() {
  (cd "$dist" && "$host" info "$(basename "$1")") |
    awk '/^named settings/ { listed = 1; next } listed && /^  [^ ]/ { name = $1; sub(/^  [^ ]+ +/, ""); print name "\t" $0 }'
}

html_escape() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$1"; }

rows=""

# setting PLUGIN MACHINE STEM SETTING "what it is" [OPTION]...: a plot and both signals through one
# setting, and a row of the page that names the machine, the setting and each input.
setting() {
  local plugin=$1 machine=$2 stem=$3 name=$4 about=$5
  shift 5
  local options=("$@")
  echo "== $stem: $machine, $name: $about" >>"$log.tmp"
  (cd "$demo" && "$host" plot "$plugin" "$stem.svg" "${options[@]}") >>"$log.tmp"
  for input in drums sweep; do
    # Float samples keep every output whole, however loud; two seconds let the echoes ring out.
    (cd "$demo" && "$host" render "$plugin" "$input.wav" "$stem-$input.wav" "${options[@]}" \
      --tail 2 --encoding float) >>"$log.tmp" 2>&1
  done
  local title
  title=$(html_escape "$machine, $name")
  rows+="<tr><td><h3>$title</h3><p>$(html_escape "$about")</p>"
  for input in drums sweep; do
    rows+="<figure><figcaption>$input through $title</figcaption>"
    rows+="<audio controls src=\"$stem-$input.wav\"></audio></figure>"
  done
  rows+="</td><td><figure><img src=\"$stem.svg\" width=\"640\" alt=\"$title: impulse and magnitude response\">"
  rows+="<figcaption>$title: impulse and magnitude response</figcaption></figure></td></tr>"$'\n'
}

# every_setting PLUGIN MACHINE STEM "starting state": the starting state, then each named setting.
every_setting() {
  local plugin=$1 machine=$2 stem=$3 start=$4
  setting "$plugin" "$machine" "$stem-start" "starting state" "$start"
  local listed
  listed=$(named_settings "$plugin")
  if [ -z "$listed" ]; then
    echo "demo: yorl-host info lists no named settings for $plugin" >&2
    exit 1
  fi
  while IFS=$'\t' read -r name about; do
    setting "$plugin" "$machine" "$stem-$name" "$name" "$about" --preset "$name"
  done <<<"$listed"
}

# The page's section of each machine: its info, then a row for each setting.
sections=""
for i in "${!ids[@]}"; do
  rows=""
  every_setting "$dist/${plugins[i]}.so" "${plugins[i]}" "${ids[i]}" "${starts[i]}"
  sections+="<h2>$(html_escape "${plugins[i]}")</h2><pre>$(html_escape "$(cat "$demo/${ids[i]}-info.txt")")</pre><table>"$'\n'
  sections+="$rows</table>"
done

{
  echo "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
  echo "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Yorl machines: demo</title>"
  # The live page's look: one column that fits a phone, wide tables and texts scrolled within their box.
  cat <<'STYLE'
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 0 auto; max-width: 76rem; padding: 0.75rem; }
  h1 { font-size: 1.4rem; } h2 { font-size: 1.2rem; margin-top: 1.5rem; } h3 { font-size: 1.05rem; margin: 0.2rem 0; }
  pre { overflow-x: auto; max-width: 100%; background: #8881; padding: 0.5rem; border-radius: 4px; font-size: 0.85rem; }
  table { border-collapse: collapse; width: 100%; }
  td { vertical-align: top; border-top: 1px solid #8886; padding: 0.5rem; }
  figure { margin: 0.4rem 0; } audio { max-width: 100%; } img { max-width: 100%; height: auto; background: #fff; }
  .live { font-size: 1.1rem; border: 1px solid #8888; border-radius: 8px; padding: 0.6rem; }
  @media (max-width: 48rem) { table, tbody, tr, td { display: block; } td { border: 0; padding: 0.3rem 0; } tr { border-top: 1px solid #8886; } }
</style>
STYLE
  echo "</head><body>"
  echo "<h1>Yorl machines: demo</h1>"
  # The web edition beside the demo (build.sh builds it first), where there is one: first.
  if [ -e "$demo/../web/index.html" ]; then
    echo "<p class=\"live\"><a href=\"../web/index.html\">Play the machines live in your browser</a>: a small rack of every"
    echo "machine, each parameter moved while the sound plays, the same bits.</p>"
  fi
  echo "<p>Drum hits and a sawtooth sweep through each machine, at its starting"
  echo "state and at each of its named settings (<code>yorl-host render --preset NAME</code>).</p>"
  echo "<h2>The inputs</h2>"
  echo "<figure><figcaption>drums, dry</figcaption><audio controls src=\"drums.wav\"></audio></figure>"
  echo "<figure><figcaption>sweep, dry</figcaption><audio controls src=\"sweep.wav\"></audio></figure>"
  printf '%s' "$sections"
  echo "<p><a href=\"demo.txt\">What yorl-host printed</a></p></body></html>"
} >"$demo/index.html.tmp"
mv "$demo/index.html.tmp" "$demo/index.html"
mv "$log.tmp" "$log"
echo "demo: $(find "$demo" -maxdepth 1 -name '*.wav' | wc -l) sound files and $(find "$demo" -maxdepth 1 -name '*.svg' | wc -l) plots in $demo"
