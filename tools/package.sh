#!/usr/bin/env bash
# Makes the release packages from the built linux, win32, win64, linux-aarch64 and linux-armhf
# presets:
#   yorl-machines-VERSION-windows.zip INSTALL.txt, LICENSE and FONT-LICENSE.txt (the editors'
#                                     font's); in host-application-x86/ the 32-bit DLLs, their
#                                     skin previews and yorl-host.exe (win32 preset), for
#                                     the host application's users and machine authors; in
#                                     daw-x64/vst3/ and daw-x64/clap/ the Windows x64 DAW editions
#                                     (win64 preset)
#   yorl-machines_VERSION_amd64.deb   yorl-host, the native plug-ins, the bridge program where it
#                                     was built, the LV2, VST3 and CLAP editions, the man page and the
#                                     README (CPack)
#   yorl-machines_VERSION_arm64.deb   the same for 64-bit ARM (linux-aarch64 preset) and 32-bit ARM
#   yorl-machines_VERSION_armhf.deb   (linux-armhf), without the bridge: wine runs the DLLs on x86
#                                     alone
#   SHA256SUMS                        the checksums of them all, for `sha256sum -c SHA256SUMS`
#
#   tools/package.sh [OUT_DIR]        dist/packages by default
#
# The machines are those of the linux preset's list (build/linux/machines.tsv, cmake/machines.cmake).
#
# The same binaries give the same bytes, whenever and wherever they are packaged: every time stamp
# in the packages is SOURCE_DATE_EPOCH (by default the time of the checked-out commit, else that of
# the day of CHANGELOG.md's newest version), and the files go in by name, with fixed modes and owners.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^## [^ ]* - \([0-9-]*\)$/\1/p' "$root/CHANGELOG.md" | head -1) UTC" +%s)
fi
export SOURCE_DATE_EPOCH
out=${1:-$root/dist/packages}
linux_build=$root/build/linux
win32=$root/dist/win32
win64=$root/dist/win64
skins=$root/dist/skins

config=$linux_build/CPackConfig.cmake
# The ARM builds' Debian packages, each from its own build's install rules.
arm_configs=("$root/build/linux-aarch64/CPackConfig.cmake" "$root/build/linux-armhf/CPackConfig.cmake")
list=$linux_build/machines.tsv
# For the 32-bit host application: yorl-host.exe, which checks a machine DLL on Windows; each
# machine's DLL and, when it has a skin, the skin's preview.
# For 64-bit DAWs, in their own folders as DAWs install them, each machine's VST3 bundle and CLAP
# plug-in for Windows x64, of every machine that has DAW editions (an LV2 bundle in the list).
files=("$win32/yorl-host.exe")
editions=()
if [ -e "$list" ]; then
  while IFS=$'\t' read -r id plugin _folder bundle _fuzzer preview _rest; do
    [[ $id == \#* ]] && continue
    files+=("$win32/$plugin.dll")
    [ "$preview" = - ] || files+=("$skins/$preview")
    [ "$bundle" = - ] || editions+=("vst3/$plugin.vst3/Contents/x86_64-win/$plugin.vst3" "clap/$plugin.clap")
  done <"$list"
fi
needed=("$config" "${arm_configs[@]}" "$list" "$linux_build/packaging/INSTALL.txt" "$root/LICENSE" "$root/packaging/FONT-LICENSE.txt" "${files[@]}")
for edition in "${editions[@]}"; do needed+=("$win64/$edition"); done
for file in "${needed[@]}"; do
  if [ ! -e "$file" ]; then
    echo "package: $file is missing; build the linux, win32, win64, linux-aarch64 and linux-armhf presets first" >&2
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

# The archive for Windows: one folder, so that unpacking spills nothing, and in it a folder for each
# architecture's binaries, named for what takes them.
name=yorl-machines-$version-windows
host_folder=$name/host-application-x86
daw_folder=$name/daw-x64
mkdir -p "$work/$host_folder"
cp "${files[@]}" "$work/$host_folder/"
cp "$root/LICENSE" "$work/$name/"
cp "$root/packaging/FONT-LICENSE.txt" "$work/$name/"
for edition in "${editions[@]}"; do
  mkdir -p "$work/$daw_folder/$(dirname "$edition")"
  cp "$win64/$edition" "$work/$daw_folder/$edition"
done
# Written by the linux preset from packaging/INSTALL.txt and the list of machines; with Windows line
# ends, for the editor that opens a .txt there.
sed -e 's/$/\r/' "$linux_build/packaging/INSTALL.txt" >"$work/$name/INSTALL.txt"
find "$work/$name" -type d -exec chmod 755 {} +
find "$work/$name" -type f -exec chmod 644 {} +
find "$work/$name" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
# The folders and files in byte order of their names; zip writes local times, hence UTC. -X leaves
# out the owners and the further time stamps.
(cd "$work" && { find "$name" -type d -printf '%p/\n'; find "$name" -type f; } | LC_ALL=C sort |
  TZ=UTC zip -q -X -@ "$name.zip")

# The Debian package, from the native build's install rules.
cpack --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
}
debs=(yorl-machines_${version}_amd64.deb)
mv "$work/cpack/${debs[0]}" "$work/"
for arm_config in "${arm_configs[@]}"; do
  arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$arm_config")
  arm_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$arm_config")
  if [ -z "$arch" ] || [ "$arm_version" != "$version" ]; then
    echo "package: $arm_config is not version $version of an ARM build; configure it again" >&2
    exit 1
  fi
  cpack --config "$arm_config" -B "$work/cpack-$arch" >"$work/cpack-$arch.log" 2>&1 || {
    cat "$work/cpack-$arch.log" >&2
    echo "package: cpack failed for $arch" >&2
    exit 1
  }
  debs+=("yorl-machines_${version}_$arch.deb")
  mv "$work/cpack-$arch/${debs[-1]}" "$work/"
done

# Last, the checksums of them all, as sha256sum -c reads them in the folder.
(cd "$work" && sha256sum "$name.zip" "${debs[@]}" >SHA256SUMS)
for file in "$name.zip" "${debs[@]}" SHA256SUMS; do
  mv -f "$work/$file" "$out/$file"
  echo "$out/$file"
done
