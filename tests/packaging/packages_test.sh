#!/usr/bin/env bash
# The release packages, made by tools/package.sh from the built presets into a scratch folder:
# made twice, at different times and in different time zones, they are the same bytes, with every
# time stamp SOURCE_DATE_EPOCH, and SHA256SUMS checks them; the Windows archive holds exactly its
# files, the DLLs and yorl-host.exe of dist/win32 in host-application-x86/ (yorl-host.exe runs from
# the unpacked archive under wine), the VST3 bundles and CLAP plug-ins of dist/win64 in
# daw-x64/vst3/ and daw-x64/clap/, and LICENSE; every Windows binary that either package ships is
# of its folder's architecture and carries no debugging section; each Debian package (amd64,
# arm64, armhf) carries the licence in its copyright file, passes lintian, every remaining tag
# overridden with a reason and no hardening or unneeded-section tag among lintian's informational
# ones; its pages name only paths that it installs; its binaries are all of its architecture, the
# bridge in the amd64 one alone; unpacked, its yorl-host renders through its own plug-ins (under
# qemu-user for ARM) the same bytes as the native build's.
#
#   packages_test.sh SCRATCH_DIR MACHINE_LIST    exits 77 (skipped) when the win32, win64,
#                                                linux-aarch64 or linux-armhf preset is not built
#
# MACHINE_LIST is the build's list of machines (machines.tsv, cmake/machines.cmake).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
list=$2
win32=$root/dist/win32
win64=$root/dist/win64
linux=$root/dist/linux
machines=()
previews=()
editions=()  # the machines with DAW editions
while IFS=$'\t' read -r id plugin _folder bundle _fuzzer preview _rest; do
  [[ $id == \#* ]] && continue
  machines+=("$plugin")
  [ "$preview" = - ] || previews+=("$preview")
  [ "$bundle" = - ] || editions+=("$plugin")
done <"$list"
for machine in "${machines[@]}"; do
  if [ ! -e "$win32/$machine.dll" ]; then
    echo "the win32 preset is not built; the packages need its DLLs"
    exit 77
  fi
done
for machine in "${editions[@]}"; do
  if [ ! -e "$win64/clap/$machine.clap" ]; then
    echo "the win64 preset is not built; the packages need its DAW editions"
    exit 77
  fi
done
for build in linux-aarch64 linux-armhf; do
  if [ ! -e "$root/build/$build/CPackConfig.cmake" ] || [ ! -e "$root/dist/$build/yorl-host" ]; then
    echo "the $build preset is not built; the packages need its build"
    exit 77
  fi
done
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Any fixed time will do; an even second, since the archive keeps times to two seconds.
export SOURCE_DATE_EPOCH=1798000000
"$root/tools/package.sh" "$scratch/out" >/dev/null || exit 1
sleep 1
TZ=Pacific/Kiritimati "$root/tools/package.sh" "$scratch/again" >/dev/null || exit 1
version=$("$linux/yorl-host" --version | sed 's/^yorl-host //')
zip=$scratch/out/yorl-machines-$version-windows.zip
deb=$scratch/out/yorl-machines_${version}_amd64.deb
deb_arm64=$scratch/out/yorl-machines_${version}_arm64.deb
deb_armhf=$scratch/out/yorl-machines_${version}_armhf.deb
for package in "$zip" "$deb" "$deb_arm64" "$deb_armhf" "$scratch/out/SHA256SUMS"; do
  [ -f "$package" ] || fail "no $package"
done
diff -r "$scratch/out" "$scratch/again" >/dev/null || fail "packaged twice, the packages differ:"$'\n'"$(diff -rq "$scratch/out" "$scratch/again")"
(cd "$scratch/out" && sha256sum --strict -c SHA256SUMS) >/dev/null || fail "sha256sum -c SHA256SUMS"
summed=$(awk '{ print $2 }' "$scratch/out/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
[ "$summed" = "$(basename "$zip") $(basename "$deb") $(basename "$deb_arm64") $(basename "$deb_armhf") " ] ||
  fail "SHA256SUMS lists $summed"
# Every time stamp, in the archive, in the packages' ar members and in both of their tar archives.
stamp_zip=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)
stamp_tar=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
stamp_ar=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M %Y')
stray=$(TZ=UTC zipinfo -T "$zip" | awk -v t="$stamp_zip" '/^[-d]/ && $7 != t')
for package in "$deb" "$deb_arm64" "$deb_armhf"; do
  stray+=$(TZ=UTC LC_ALL=C ar tv "$package" | grep -vF "$stamp_ar")
  for part in --fsys-tarfile --ctrl-tarfile; do
    stray+=$(dpkg-deb "$part" "$package" | TZ=UTC tar -tv --full-time | grep -vF "$stamp_tar")
  done
done
[ -z "$stray" ] || fail "time stamps other than SOURCE_DATE_EPOCH ($stamp_tar):"$'\n'"$stray"

# The archive.
folder=yorl-machines-$version-windows
x86=$folder/host-application-x86
x64=$folder/daw-x64
expected=$({
  echo "$folder/INSTALL.txt"
  echo "$folder/FONT-LICENSE.txt"
  echo "$folder/LICENSE"
  echo "$x86/yorl-host.exe"
  for machine in "${machines[@]}"; do echo "$x86/$machine.dll"; done
  for preview in "${previews[@]}"; do echo "$x86/$preview"; done
  for machine in "${editions[@]}"; do
    echo "$x64/vst3/$machine.vst3/Contents/x86_64-win/$machine.vst3"
    echo "$x64/clap/$machine.clap"
  done
} | LC_ALL=C sort)
listed=$(zipinfo -1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the archive holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"
unzip -q "$zip" -d "$scratch/zip" || fail "the archive does not unpack"
for machine in "${machines[@]}"; do
  cmp "$scratch/zip/$x86/$machine.dll" "$win32/$machine.dll" || fail "$machine.dll in the archive differs from dist/win32"
done
for preview in "${previews[@]}"; do
  cmp "$scratch/zip/$x86/$preview" "$root/dist/skins/$preview" || fail "$preview differs from dist/skins"
done
for machine in "${editions[@]}"; do
  cmp "$scratch/zip/$x64/clap/$machine.clap" "$win64/clap/$machine.clap" || fail "clap/$machine.clap differs from dist/win64"
  bundle=vst3/$machine.vst3/Contents/x86_64-win/$machine.vst3
  cmp "$scratch/zip/$x64/$bundle" "$win64/$bundle" || fail "$bundle differs from dist/win64"
done
grep -q '^    daw-x64\\vst3\\   ' "$scratch/zip/$folder/INSTALL.txt" &&
  grep -q '^    daw-x64\\clap\\   ' "$scratch/zip/$folder/INSTALL.txt" ||
  fail "INSTALL.txt does not say where DAWs look for daw-x64\\vst3\\ and daw-x64\\clap\\"
cmp "$scratch/zip/$folder/LICENSE" "$root/LICENSE" || fail "LICENSE in the archive differs from the sources'"
cmp "$scratch/zip/$folder/FONT-LICENSE.txt" "$root/packaging/FONT-LICENSE.txt" || fail "the font's licence in the archive differs"
grep -q "^Yorl machines $version for Windows hosts"$'\r'"$" "$scratch/zip/$folder/INSTALL.txt" ||
  fail "INSTALL.txt does not name version $version, or lacks Windows line ends"
cmp "$scratch/zip/$x86/yorl-host.exe" "$win32/yorl-host.exe" || fail "yorl-host.exe in the archive differs from dist/win32"
# It runs from the unpacked folder, with nothing beside it but the archive's files.
exe_version=$(YORL_WINE_PREFIX=${YORL_WINE_PREFIX:-$root/build/win32/wineprefix} "$root/cmake/wine-run.sh" \
  "$scratch/zip/$x86/yorl-host.exe" --version 2>&1)
[ "$exe_version" = "yorl-host $version" ] || fail "the archive's yorl-host.exe --version says: $exe_version"

# check_deb DEB ARCH UNPACK VST3_ARCH ELF_MACHINE [RUNNER...]: a Debian package of one architecture,
# unpacked into $scratch/UNPACK; RUNNER runs its programs (qemu-user for another architecture).
# Its renders are compared with the native build's ($scratch/built-MACHINE.wav).
check_deb() {
  local deb=$1 arch=$2 unpack=$3 vst3_arch=$4 elf_machine=$5
  shift 5
  local runner=("$@")
  local status unpacked packaged docs unnamed outside machine file bundle turtle copyright licence_text font_text changelog_version
  # lintian: no error, no warning that is not overridden, and no override left unused.
  lintian -I -E --pedantic "$deb" >"$scratch/lintian-$arch.txt" 2>"$scratch/lintian-$arch.err"
  status=$?
  grep -v 'running with root privileges' "$scratch/lintian-$arch.err"
  if [ "$status" -ne 0 ] || grep -Eq '^[EW]: |unused-override|mismatched-override' "$scratch/lintian-$arch.txt"; then
    fail "$arch: lintian (status $status):"$'\n'"$(cat "$scratch/lintian-$arch.txt")"
  fi
  # The binaries are hardened and stripped as Debian's own.
  if grep -Eq ' (hardening-[a-z-]+|binary-has-unneeded-section) ' "$scratch/lintian-$arch.txt"; then
    fail "$arch: lintian finds binaries not hardened or not stripped:"$'\n'"$(grep -E 'hardening-|unneeded-section' "$scratch/lintian-$arch.txt")"
  fi
  # The changelog, made from CHANGELOG.md, as Debian's own tools read it.
  changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/yorl-machines/changelog.gz | gzip -dc |
    dpkg-parsechangelog -l - -S Version 2>&1)
  [ "$changelog_version" = "$version" ] || fail "$arch: the changelog's last entry is $changelog_version, not $version"

  # Unpacked, the package's own yorl-host and plug-ins.
  dpkg-deb -x "$deb" "$scratch/$unpack" || fail "$arch: the package does not unpack"
  unpacked=$scratch/$unpack/usr
  packaged=(bin/yorl-host)
  for machine in "${machines[@]}"; do packaged+=("lib/yorl-machines/$machine.so"); done
  packaged+=(share/man/man1/yorl-host.1.gz share/doc/yorl-machines/README.md share/doc/yorl-machines/copyright
    share/doc/yorl-machines/changelog.gz share/bash-completion/completions/yorl-host)
  for file in "${packaged[@]}"; do
    [ -f "$unpacked/$file" ] || fail "$arch: the package lacks /usr/$file"
  done
  # The users' pages as packaged: every path under /usr that they name is one that the package
  # installs, or one of the system's (an LV2 host's folder, say).
  docs=$unpacked/share/doc/yorl-machines
  # The bridge, which the pages name, is the amd64 package's alone.
  local x86_only=()
  [ "$arch" = amd64 ] || x86_only=(/usr/lib/yorl-machines/yorl-bridge.exe)
  unnamed=$(/usr/bin/python3 - "$scratch/$unpack" "$docs" "${x86_only[@]}" <<'PYTHON'
import os, re, sys
root, docs, *elsewhere = sys.argv[1:]
def there(path):
    return os.path.exists(root + path) or os.path.exists(path) or path in elsewhere
for folder, _, files in os.walk(docs):
    for name in sorted(f for f in files if f.endswith(".md")):
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        for m in re.finditer(r"/usr/[^\s\"`'()<>,|\]*]+", text):
            # A path with spaces in it ("Yorl Sprunde.so") goes on over the words that follow.
            words = re.match(r"((?: [^\s\"`'()<>,|]+){0,3})", text[m.end():]).group(1).split(" ")[1:]
            candidates = [m.group(0) + "".join(" " + w for w in words[:n]) for n in range(len(words) + 1)]
            if not any(there(c.rstrip(".,:;")) for c in candidates):
                print(f"{os.path.relpath(os.path.join(folder, name), docs)} names {m.group(0)}")
PYTHON
  )
  [ -z "$unnamed" ] || fail "$arch: the packaged pages name paths that neither the package nor the system has:"$'\n'"$unnamed"
  outside=$(cd "$scratch/$unpack" && find . -mindepth 1 -maxdepth 1 ! -name usr)
  [ -z "$outside" ] || fail "$arch: the package installs outside /usr: $outside"
  if [ "$arch" = amd64 ] && [ -e "$win32/yorl-bridge.exe" ]; then
    cmp "$unpacked/lib/yorl-machines/yorl-bridge.exe" "$win32/yorl-bridge.exe" ||
      fail "the package's yorl-bridge.exe differs from dist/win32"
  elif [ "$arch" != amd64 ] && [ -e "$unpacked/lib/yorl-machines/yorl-bridge.exe" ]; then
    fail "$arch: the package holds the bridge, which only x86 can run"
  fi
  for bundle in "$root"/dist/lv2/*.lv2; do
    [ -d "$bundle" ] || continue
    [ -d "$unpacked/lib/lv2/$(basename "$bundle")" ] || fail "$arch: the package lacks /usr/lib/lv2/$(basename "$bundle")"
  done
  # The DAW editions where Linux DAWs look for them, as the build made them (stripped).
  for machine in "${editions[@]}"; do
    for file in "lib/vst3/$machine.vst3/Contents/$vst3_arch/$machine.so" "lib/clap/$machine.clap"; do
      [ -f "$unpacked/$file" ] || fail "$arch: the package lacks /usr/$file"
    done
  done
  zcat "$unpacked/share/man/man1/yorl-host.1.gz" | mandoc -T lint -W warning || fail "$arch: the packaged man page"
  # The copyright file in Debian's machine-readable format, with LICENSE's permission notice as the
  # text of its licence, and each LV2 bundle's description naming the licence.
  copyright=$unpacked/share/doc/yorl-machines/copyright
  head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$arch: the copyright file is not in the machine-readable format"
  licence_text=$(awk '/^License: Expat$/ { n++ } n == 2 && /^$/ { exit } n == 2 && !/^License:/ { sub(/^ /, ""); sub(/^\.$/, ""); print }' "$copyright")
  [ "$licence_text" = "$(sed -n '/^Permission/,$p' "$root/LICENSE")" ] || fail "$arch: the copyright file's licence is not LICENSE's"
  grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$root/LICENSE")$" "$copyright" || fail "$arch: the copyright file names another holder"
  # The editors' font's notice, whole, after its own paragraph's heading.
  font_text=$(awk '/^License: OFL-1.1$/ { n = 1; next } n && /^$/ { exit } n { sub(/^ /, ""); sub(/^\.$/, ""); print }' "$copyright")
  [ "$font_text" = "$(cat "$root/packaging/FONT-LICENSE.txt")" ] || fail "$arch: the copyright file lacks the editors' font's licence"
  for turtle in "$unpacked"/lib/lv2/*.lv2/yorl-*.ttl; do
    grep -qF 'doap:license <http://opensource.org/licenses/mit>' "$turtle" || fail "$arch: $(basename "$turtle") names no licence"
  done

  # The package's own binaries, all of its architecture.
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    machine=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
    [ "$machine" = "$elf_machine" ] || fail "$arch: ${file#"$scratch/"} is for $machine, not $elf_machine"
  done < <(find "$scratch/$unpack" -type f -print0)
  "${runner[@]}" "$unpacked/bin/yorl-host" --version | grep -qx "yorl-host $version" || fail "$arch: the unpacked yorl-host's version"
  for machine in "${machines[@]}"; do
    "${runner[@]}" "$unpacked/bin/yorl-host" render "$unpacked/lib/yorl-machines/$machine.so" "$scratch/drums.wav" \
      "$scratch/unpacked.wav" --tail 1 --encoding float >/dev/null 2>&1 || fail "$arch: the unpacked yorl-host cannot render through $machine"
    cmp "$scratch/unpacked.wav" "$scratch/built-$machine.wav" || fail "$arch: $machine: the unpacked render differs from the native build's"
  done
}

# The built native yorl-host's renders, which every package's must give.
"$linux/yorl-host" synth drums "$scratch/drums.wav" >/dev/null || fail "synth"
for machine in "${machines[@]}"; do
  "$linux/yorl-host" render "$linux/$machine.so" "$scratch/drums.wav" "$scratch/built-$machine.wav" --tail 1 --encoding float >/dev/null 2>&1 ||
    fail "the built yorl-host cannot render through $machine"
done
# Each override stands in a paragraph that begins with a comment saying why.
awk '/^#/ { commented = 1; next } /^[[:space:]]*$/ { commented = 0; next }
     !commented { print "override without a comment: " $0; bad = 1 } END { exit bad }' \
  "$root/packaging/lintian-overrides" || fail "lintian overrides without a reason"
check_deb "$deb" amd64 deb x86_64-linux "Advanced Micro Devices X86-64"
check_deb "$deb_arm64" arm64 deb-arm64 aarch64-linux AArch64 qemu-aarch64-static -L /
check_deb "$deb_armhf" armhf deb-armhf armv7l-linux ARM qemu-arm-static -L /

# Every Windows binary that either package ships, read by objdump: of the architecture that its
# folder names (the 32-bit host application's, or the x64 DAWs'; the bridge is 32-bit) and without
# a debugging section.
shipped_pe=0
while IFS= read -r -d '' file; do
  headers=$(objdump -h "$file" 2>/dev/null) || continue
  format=$(sed -n 's/.*file format //p' <<<"$headers" | head -1)
  case $format in pei-*) ;; *) continue ;; esac
  shipped_pe=$((shipped_pe + 1))
  case $file in
    "$scratch/zip/$x64/"*) want=pei-x86-64 ;;
    *) want=pei-i386 ;;
  esac
  [ "$format" = "$want" ] || fail "${file#"$scratch/"} is $format, not $want"
  debug=$(awk '$2 ~ /^\.debug/ { print $2 }' <<<"$headers" | tr '\n' ' ')
  [ -z "$debug" ] || fail "${file#"$scratch/"} carries debugging sections: $debug"
done < <(find "$scratch/zip" "$scratch/deb" -type f -print0)
expected_pe=$((1 + ${#machines[@]} + 2 * ${#editions[@]}))
[ -e "$win32/yorl-bridge.exe" ] && expected_pe=$((expected_pe + 1))
[ "$shipped_pe" -eq "$expected_pe" ] || fail "objdump read $shipped_pe Windows binaries in the packages, not $expected_pe"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
rm -rf "$scratch"
echo "packages of $version: the same bytes twice, checksums, archive, licence, lintian and the unpacked host all pass"
