#!/usr/bin/env bash
# Makes the release packages from the built linux and win32 presets:
#   yorl-machines-VERSION-win32.zip   the two DLLs, their skin previews and INSTALL.txt, for the
#                                     host application's users
#   yorl-machines_VERSION_amd64.deb   yorl-host, the native plug-ins, the bridge program where it
#                                     was built, the LV2 bundles, the man page and the README (CPack)
#
#   tools/package.sh [OUT_DIR]        dist/packages by default
#
# The machines are those of the linux preset's list (build/linux/machines.tsv, cmake/machines.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist/packages}
linux_build=$root/build/linux
win32=$root/dist/win32
skins=$root/dist/skins

config=$linux_build/CPackConfig.cmake
list=$linux_build/machines.tsv
dlls=()
if [ -e "$list" ]; then
  while IFS=$'\t' read -r id plugin _rest; do
    [[ $id == \#* ]] || dlls+=("$plugin")
  done <"$list"
fi
needed=("$config" "$list")
for dll in "${dlls[@]}"; do needed+=("$win32/$dll.dll" "$skins/$dll.png"); done
for file in "${needed[@]}"; do
  if [ ! -e "$file" ]; then
    echo "package: $file is missing; build the linux and win32 presets first" >&2
    exit 1
  fi
done
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")
if [ -z "$version" ]; then
  echo "package: no version in $config" >&2
  exit 1
fi

mkdir -p "$out"
work=$(mktemp -d "$out/.package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The archive for the host application's users: one folder, so that unpacking spills nothing.
name=yorl-machines-$version-win32
mkdir "$work/$name"
for dll in "${dlls[@]}"; do
  cp -p "$win32/$dll.dll" "$skins/$dll.png" "$work/$name/"
done
# With Windows line ends, for the editor that opens a .txt there.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$root/packaging/INSTALL.txt" >"$work/$name/INSTALL.txt"
touch -r "$root/packaging/INSTALL.txt" "$work/$name/INSTALL.txt"
(cd "$work" && zip -q -X -r "$name.zip" "$name")

# The Debian package, from the native build's install rules.
cpack --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
}
deb=yorl-machines_${version}_amd64.deb

mv -f "$work/$name.zip" "$out/$name.zip"
mv -f "$work/cpack/$deb" "$out/$deb"
echo "$out/$name.zip"
echo "$out/$deb"
