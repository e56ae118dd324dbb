#!/usr/bin/env bash
# Builds one commit twice, each time in a fresh clone of its own (in two unrelated temporary
# folders, one after the other, with another umask and time zone the second time), and compares
# every file under the two dist/ folders byte for byte, naming any file that differs or that only
# one build wrote. Exits 0 when the two are the same.
#
#   tools/reproduce.sh [COMMIT]     HEAD by default; YORL_JOBS sets each build's parallel jobs
#
# Each build is ./build.sh of the clone, which takes SOURCE_DATE_EPOCH from the commit. The clones
# stay in the temporary folder when the builds differ, so that the files can be looked at.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
base=$(mktemp -d "${TMPDIR:-/tmp}/yorl-reproduce-XXXXXX")
first=$base/first/yorl-machines
second=$base/elsewhere/a/longer/path/yorl
echo "reproduce: building $commit twice in $base"

# build DIR UMASK TZ: a clone of the commit in DIR and its ./build.sh, under UMASK and in time zone TZ.
build() {
  local dir=$1 mask=$2 zone=$3
  echo "reproduce: building in $dir at $(date -u +%H:%M:%S) UTC"
  mkdir -p "$(dirname "$dir")"
  local status=0
  (umask "$mask" && git clone -q --no-checkout "$root" "$dir" && cd "$dir" &&
    git checkout -q --detach "$commit" && env -u SOURCE_DATE_EPOCH TZ="$zone" ./build.sh) >"$dir.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ ! -d "$dir/dist" ]; then
    tail -n 30 "$dir.log" >&2
    echo "reproduce: the build in $dir failed; its log is $dir.log" >&2
    exit 1
  fi
}
build "$first" 022 UTC
build "$second" 002 America/St_Johns

listing() { (cd "$1/dist" && find . -type f | LC_ALL=C sort); }
differ=0
while read -r only; do
  echo "only in one build: dist/${only#./}"
  differ=$((differ + 1))
done < <(LC_ALL=C comm -3 <(listing "$first") <(listing "$second") | sed 's/^\t//')
count=0
while read -r file; do
  count=$((count + 1))
  if ! cmp -s "$first/dist/$file" "$second/dist/$file"; then
    echo "differs: dist/${file#./}"
    differ=$((differ + 1))
  fi
done < <(LC_ALL=C comm -12 <(listing "$first") <(listing "$second"))

if [ "$differ" -gt 0 ]; then
  echo "reproduce: $differ of the files under dist/ differ; both builds are in $base" >&2
  exit 1
fi
rm -rf "$base"
echo "reproduce: all $count files under dist/ are the same bytes in both builds of $commit"
