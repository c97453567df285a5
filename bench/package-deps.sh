#!/usr/bin/env bash
# How many packages installing Kulifa 2's Debian package pulls into a minimal Debian 12 system:
# a minbase root made once with debootstrap in the build folder, apt's lists in it fetched from
# the archive this machine's own apt sources name, and `apt-get install -s` of the package inside
# it (a simulation: nothing is installed), with recommends (apt's default) and without.
#   bench/package-deps.sh [DEB] [--out FILE]
# DEB defaults to the newest build-package/kulifa2_*.deb, made by scripts/package.sh when there is
# none. The root lives in $KULIFA_BUILD_DIR/package-deps-root (default build-bench/). Needs root
# (debootstrap, chroot) and the archive; the first run takes a few minutes, later ones seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build-bench}
deb=
out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    -*) echo "usage: bench/package-deps.sh [DEB] [--out FILE]" >&2; exit 2 ;;
    *) deb=$1; shift ;;
  esac
done
out=${out:-$build/package_deps_results.txt}
[[ $(id -u) -eq 0 ]] || { echo "package-deps.sh: needs root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-deps.sh: debootstrap is missing (scripts/setup.sh --bench)" >&2; exit 1; }

if [[ -z "$deb" ]]; then
  deb=$(ls -t "$top"/build-package/kulifa2_*.deb 2>/dev/null | head -1 || true)
  if [[ -z "$deb" ]]; then
    "$top/scripts/package.sh" >&2
    deb=$(ls -t "$top"/build-package/kulifa2_*.deb | head -1)
  fi
fi
[[ -f "$deb" ]] || { echo "package-deps.sh: no package at $deb" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

# The Debian 12 archive as this machine's apt sources give it: every enabled "deb" entry of a
# bookworm suite (the release, its updates and its security archive), in one-line form. The
# package's versioned dependencies follow the libraries it was built against, which may come
# from the updates, so the root gets them all.
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+(bookworm[^[:space:]]*)[[:space:]]+(.*)$/\2 \3 \4/p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # deb822: blocks of fields separated by blank lines; every URI with every suite.
    awk 'function flush() {
           if (types ~ /(^| )deb( |$)/ && enabled != "no")
             for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) if (s[j] ~ /^bookworm/) print u[i], s[j], comps
           types = ""; enabled = ""; comps = ""; nu = 0; ns = 0
         }
         /^[[:space:]]*#/ { next }
         /^[[:space:]]*$/ { flush(); next }
         { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "") }
         key == "types" { types = $0 }
         key == "enabled" { enabled = tolower($0) }
         key == "uris" { nu = split($0, u, " ") }
         key == "suites" { ns = split($0, s, " ") }
         key == "components" { comps = $0 }
         END { flush() }' "$f"
  done
}
mapfile -t entries < <(sources | awk 'NF >= 3' | sort -u)
[[ ${#entries[@]} -gt 0 ]] || { echo "package-deps.sh: this machine's apt sources name no bookworm archive" >&2; exit 1; }
mirror=
for e in "${entries[@]}"; do
  read -r uri suite _ <<<"$e"
  if [[ $suite == bookworm ]]; then mirror=$uri; break; fi
done
[[ -n "$mirror" ]] || { echo "package-deps.sh: no entry for the bookworm release itself in the apt sources" >&2; exit 1; }

root=$build/package-deps-root
mkdir -p "$build"
if [[ ! -f $root/.kulifa-minbase ]]; then
  rm -rf "$root"
  echo "package-deps.sh: making a minimal Debian 12 root in $root (a few minutes)" >&2
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$build/package-deps-debootstrap.log" 2>&1 ||
    { tail -20 "$build/package-deps-debootstrap.log" >&2; exit 1; }
  touch "$root/.kulifa-minbase"
fi
printf 'deb %s\n' "${entries[@]}" >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
chroot "$root" apt-get -qq update >&2
rm -f "$root"/tmp/kulifa2_*.deb
cp "$deb" "$root/tmp/"
inside=/tmp/$(basename "$deb")

# The packages one simulated install would add, the program's own left out; their installed size.
pulled() {
  chroot "$root" apt-get install -s "$@" "$inside" | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx kulifa2 || true
}
size_mb() {
  [[ $# -gt 0 ]] || { echo 0; return; }
  chroot "$root" apt-cache show --no-all-versions "$@" |
    awk '/^Installed-Size:/ { kb += $2 } END { printf "%.0f", kb / 1024 }'
}
mapfile -t with < <(pulled)
mapfile -t without < <(pulled --no-install-recommends)
qt=$(printf '%s\n' "${with[@]}" | grep -c '^libqt\|^qt6' || true)

report=$(cat <<EOF
Kulifa2 package dependencies, $(date -u '+%Y-%m-%d %H:%M:%S UTC')
package: $(basename "$deb") ($(dpkg-deb -f "$deb" Depends))
root: Debian 12 minbase (debootstrap), $(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages before

| figure | packages | installed size (MB) | target |
|---|---:|---:|---|
| pulled in, with recommends | ${#with[@]} | $(size_mb "${with[@]}") | ≤ 40 ($([[ ${#with[@]} -le 40 ]] && echo met || echo "not met")) |
| pulled in, without recommends | ${#without[@]} | $(size_mb "${without[@]}") | |

of those with recommends, Qt's own (libqt*, qt6*): $qt
with recommends: ${with[*]}
EOF
)
echo "$report"
echo "$report" >"$out"
echo "written to $out"
