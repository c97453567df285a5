#!/usr/bin/env bash
# Builds a static libjpeg for Windows from Debian's own libjpeg-turbo source package, once per
# architecture (Debian ships no mingw-w64 build of it).
#   scripts/windows-libjpeg.sh DEPS_DIR ARCH...     (ARCH: i686, x86_64)
# Leaves DEPS_DIR/ARCH/{include,lib} for the toolchain files' KULIFA_WIN_DEPS, and keeps what it
# fetched in DEPS_DIR/src, so a second run does nothing.
#
# The source list is this machine's own apt configuration with each "deb" entry turned into
# "deb-src", kept in a private apt folder under DEPS_DIR/apt: the system's configuration is left
# as it is. apt checks the signatures of the lists and the hashes of the downloaded files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

[[ $# -ge 2 ]] || { echo "usage: $0 DEPS_DIR ARCH..." >&2; exit 2; }
mkdir -p "$1"
deps=$(cd "$1" && pwd)
shift

package=libjpeg-turbo
src_root=$deps/src
apt_dir=$deps/apt

# Writes the deb-src entries of every deb entry in the machine's apt sources.
derive_source_lists() {
    local out=$1
    mkdir -p "$out/sources.list.d"
    : > "$out/sources.list"
    if [[ -f /etc/apt/sources.list ]]; then
        # One-line form: "deb [options] uri suite components...".
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >> "$out/sources.list"
    fi
    local f
    for f in /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >> "$out/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        # deb822 form: stanzas separated by blank lines; keep those whose Types include deb
        # (and are not disabled), with Types set to deb-src.
        awk '
            function flush() {
                if (n && has_deb && !disabled) {
                    print "Types: deb-src"
                    for (i = 1; i <= n; i++) print lines[i]
                    print ""
                }
                n = 0; has_deb = 0; disabled = 0
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ {
                for (i = 2; i <= NF; i++) if ($i == "deb") has_deb = 1
                next
            }
            /^Enabled:[[:space:]]*no/ { disabled = 1 }
            { lines[++n] = $0 }
            END { flush() }
        ' "$f" > "$out/sources.list.d/$(basename "$f")"
    done
    if ! grep -qs -E '^(deb-src |Types: deb-src)' "$out/sources.list" "$out"/sources.list.d/*.sources; then
        echo "windows-libjpeg: no deb entries found in /etc/apt to derive a source list from" >&2
        exit 1
    fi
}

fetch_source() {
    if compgen -G "$src_root/$package-*/CMakeLists.txt" >/dev/null; then
        return
    fi
    command -v dpkg-source >/dev/null || { echo "windows-libjpeg: dpkg-source is missing (package dpkg-dev)" >&2; exit 1; }
    echo "Fetching Debian's $package source package"
    local etc=$apt_dir/etc
    rm -rf "$etc"
    derive_source_lists "$etc"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local apt_opts=(
        -o Dir::Etc::SourceList="$etc/sources.list"
        -o Dir::Etc::SourceParts="$etc/sources.list.d"
        -o Dir::State::Lists="$apt_dir/lists"
        -o Dir::Cache="$apt_dir/cache"
        -o APT::Sandbox::User=root
    )
    apt-get "${apt_opts[@]}" -qq update
    rm -rf "$src_root.tmp"
    mkdir -p "$src_root.tmp"
    (cd "$src_root.tmp" && apt-get "${apt_opts[@]}" -qq source "$package" >/dev/null)
    compgen -G "$src_root.tmp/$package-*/CMakeLists.txt" >/dev/null ||
        { echo "windows-libjpeg: apt-get source $package left no source tree" >&2; exit 1; }
    rm -rf "$src_root"
    mv "$src_root.tmp" "$src_root"
}

build_arch() {
    local arch=$1
    local toolchain=$top/cmake/mingw-w64-$arch.cmake
    [[ -f $toolchain ]] || { echo "windows-libjpeg: unknown architecture $arch" >&2; exit 2; }
    local prefix=$deps/$arch
    [[ -f $prefix/lib/libjpeg.a && -f $prefix/include/jpeglib.h ]] && return
    local source
    source=$(dirname "$(compgen -G "$src_root/$package-*/CMakeLists.txt" | head -n1)")
    echo "Building libjpeg for $arch"
    local build=$deps/build-$arch
    rm -rf "$build"
    # No SIMD (it would need nasm) and no shared library or TurboJPEG API: the program decodes
    # one small picture with the classic API.
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        -Wno-dev >"$deps/build-$arch.log" 2>&1 ||
        { echo "windows-libjpeg: configuring failed, see $deps/build-$arch.log" >&2; exit 1; }
    cmake --build "$build" --target install -j"$(nproc)" >>"$deps/build-$arch.log" 2>&1 ||
        { echo "windows-libjpeg: building failed, see $deps/build-$arch.log" >&2; exit 1; }
    rm -rf "$build"
}

fetch_source
for arch in "$@"; do
    build_arch "$arch"
done
