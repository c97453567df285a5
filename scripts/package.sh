#!/usr/bin/env bash
# Makes the Debian package of Kulifa 2 from a clean copy of this tree and leaves it, with its
# debug symbols and the source package, in build-package/ (or the folder given):
#   scripts/package.sh [OUTDIR]
#   sudo apt-get install ./build-package/kulifa2_*.deb
# Installs what the build needs first (scripts/setup.sh --package). Uses no network after that.
# KULIFA_PACKAGE_JOBS sets how many compilers run at once (default: all processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-package}
[[ $# -le 1 ]] || { echo "usage: scripts/package.sh [OUTDIR]" >&2; exit 2; }

"$top/scripts/setup.sh" --package

# The version is the project's; the changelog must say the same, or the package would lie.
version=$(sed -n 's/^project(Kulifa2 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [[ -z "$version" || "$version" != "$changelog" ]]; then
  echo "package.sh: CMakeLists.txt says version '${version}' but debian/changelog says '${changelog}'" >&2
  exit 1
fi
arch=$(dpkg-architecture -q DEB_HOST_ARCH)

mkdir -p "$out"
out=$(cd "$out" && pwd)
[[ "$out" != "$top" ]] || { echo "package.sh: OUTDIR must not be the source tree itself" >&2; exit 2; }
# An OUTDIR inside the tree is left out of the copy.
inside=${out#"$top"/}
[[ "$inside" != "$out" ]] || inside=
src=$out/kulifa2-$version
rm -rf "$src"
rm -f "$out"/kulifa2_"$version"[._]* "$out"/kulifa2-dbgsym_"$version"_*
mkdir -p "$src"

# A clean copy: the files git knows of, or would add (tracked or not ignored), as they are now,
# so that uncommitted edits are packaged too; without git, everything but build folders.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [[ -e "$f" && ( -z "$inside" || "$f" != "$inside"/* ) ]]; then printf '%s\0' "$f"; fi
    done |
    tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$top" --exclude='./build*' --exclude=./.git ${inside:+--exclude="./$inside"} -cf - . |
    tar -C "$src" -xf -
fi

# Keep the network out of the build where the system lets us.
isolate=()
where="in $src"
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
  where="$where, without network"
fi

jobs=${KULIFA_PACKAGE_JOBS:-$(nproc)}
echo "Building kulifa2 $version for $arch $where"
log=$out/kulifa2_${version}_${arch}.build
if ! (cd "$src" && "${isolate[@]}" dpkg-buildpackage -us -uc -J"$jobs") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "package.sh: the package build failed; the whole log is $log" >&2
  exit 1
fi
rm -rf "$src"

deb=$out/kulifa2_${version}_${arch}.deb
[[ -f "$deb" ]] || { echo "package.sh: the build made no $deb" >&2; exit 1; }
echo "$deb"
