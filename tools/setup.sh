#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and test the project:
# the native toolchain and libraries, the i686 and x86_64 mingw-w64 cross toolchains, 32-bit and
# 64-bit wine, and clang-16/lld-16 for the MSVC-ABI test caller; the CLAP 1.1 headers and the VST3
# declarations (dpf-source);
# LV2 hosts and tools, ffmpeg and SoX to prove the machines' sound elsewhere, Ardour, JACK and jalv
# to run them in a DAW's engine, and qtractor's CLAP scanner; the
# packaging tools and their checkers; glibc's locale sources, from which the locale test compiles
# a French and a German locale; clang-16's WebAssembly libraries (wasi-libc, the wasm32 libc++) for
# the web edition, and Node and Chromium to test it; SIMDe, which maps the machines' SSE2 code onto
# NEON and SIMD128, the aarch64 and armhf cross toolchains and qemu-user to run their tests, and
# from Debian's arm64 and armhf archives (multiarch) the libraries that yorl-host and the LV2
# editions link there, and lilv for an LV2 host of each architecture; Xlib's headers, the editors'
# font (console-setup-linux) and Xvfb with XTest to drive the editors, and xdotool and xwd to find,
# drive and grab an editor inside a host's window; lilv's headers for the
# editions' benchmark (whose peer plug-ins bench/setup.sh installs). Quiet and quick when
# everything is there.
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 dpf-source
  clang-16 lld-16 llvm-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev
  libsndfile1-dev librsvg2-dev libsoxr-dev bash-completion
  python3 python3-numpy python3-scipy python3-pefile python3-pil
  valgrind
  lilv-utils lv2file sordi lv2-dev ffmpeg sox libsox-fmt-all
  ardour jackd2 jalv qtractor
  lintian zip unzip mandoc groff-base dpkg-dev fakeroot file
  locales
  libsimde-dev g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static
  wasi-libc libc++-16-dev-wasm32 libc++abi-16-dev-wasm32 libclang-rt-16-dev-wasm32 chromium
  libx11-dev libxtst-dev xvfb xauth console-setup-linux xdotool x11-apps
)
wine_packages=(wine wine32:i386 wine64)
# The ARM builds' libraries, installed beside the native ones (Multi-Arch: same).
for arch in arm64 armhf; do
  for p in libsndfile1-dev libsoxr-dev librsvg2-dev lv2-dev liblilv-0-0; do
    packages+=("$p:$arch")
  done
done

missing=()
for p in "${packages[@]}" "${wine_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node for the web edition's tests: Debian's nodejs and npm, unless a Node with its npm is there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  for p in nodejs npm; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  for arch in i386 arm64 armhf; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    fi
  done
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# An LV2 host of each ARM architecture for the tests under qemu-user: Debian's lilv-utils is built
# for one architecture at a time (lilv-utils:arm64 would replace the native one), so its package
# is unpacked into /opt/lilv-utils-<arch>/ rather than installed; its libraries are the multiarch
# ones above.
for arch in arm64 armhf; do
  folder=/opt/lilv-utils-$arch
  [ -x "$folder/usr/bin/lv2apply" ] && continue
  echo "setup: unpacking lilv-utils:$arch into $folder" >&2
  download=$(mktemp -d)
  chmod 755 "$download"
  chown _apt "$download" 2>/dev/null || true  # apt's download user writes there
  (cd "$download" && apt-get download -qq "lilv-utils:$arch" >/dev/null)
  "${sudo_cmd[@]}" dpkg-deb -x "$download"/lilv-utils_*_"$arch".deb "$folder"
  rm -rf "$download"
done
