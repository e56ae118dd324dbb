#!/usr/bin/env bash
# Installs, from Debian's packages, what bench/editions.sh times our editions beside: the peer
# plug-ins (zam-plugins, x42-plugins, calf-plugins, lsp-plugins-lv2, dpf-plugins-lv2) and lilv's
# headers, through which the benchmark loads every LV2 plug-in. The tests never need these.
# Quiet and quick when everything is there.
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(liblilv-dev zam-plugins x42-plugins calf-plugins lsp-plugins-lv2 dpf-plugins-lv2)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bench/setup.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
