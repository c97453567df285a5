#!/usr/bin/env bash
# Sets up the Windows cross toolchain and builds Kulifa2.exe for 32-bit and 64-bit Windows:
#   build-windows/i686/src/app/Kulifa2.exe, build-windows/x86_64/src/app/Kulifa2.exe
#   build-windows/Kulifa2-<version>-win32.zip, build-windows/Kulifa2-<version>-win64.zip
#   build-windows/Kulifa2-<version>-win32.msi, build-windows/Kulifa2-<version>-win64.msi
# with the unit tests beside them (run with ctest in each folder, under Wine). Safe to run again:
# the toolchain, libjpeg and the Wine prefix are set up once.
#   scripts/build-windows.sh [--arch i686|x86_64]...
# KULIFA_WINDOWS_BUILD_DIR moves build-windows/ elsewhere.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${KULIFA_WINDOWS_BUILD_DIR:-$top/build-windows}

arches=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --arch)
            [[ $# -ge 2 && ( $2 == i686 || $2 == x86_64 ) ]] || { echo "usage: $0 [--arch i686|x86_64]..." >&2; exit 2; }
            arches+=("$2")
            shift 2
            ;;
        *) echo "usage: $0 [--arch i686|x86_64]..." >&2; exit 2 ;;
    esac
done
[[ ${#arches[@]} -gt 0 ]] || arches=(i686 x86_64)

"$top/scripts/setup.sh" --windows
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$top/scripts/windows-libjpeg.sh" "$out/deps" "${arches[@]}"

for arch in "${arches[@]}"; do
    build=$out/$arch
    echo "Building for Windows $arch into $build"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-$arch.cmake" \
        -DKULIFA_WIN_DEPS="$out/deps/$arch" \
        -DKULIFA_WINE_TEMPLATE="$out/wineprefix" \
        -DKULIFA_ZIP_DIR="$out" >/dev/null
    cmake --build "$build" -j"$(nproc)" 2>&1 | grep -v -E '^\[ *[0-9]+%\]|^-- |^Consolidate' || true
    test "${PIPESTATUS[0]}" -eq 0
    if [[ -f $build/src/app/Kulifa2.exe ]]; then
        cmake --build "$build" --target windows-zip windows-msi | grep -v -E '^\[ *[0-9]+%\]' || true
        test "${PIPESTATUS[0]}" -eq 0
    else
        echo "No Kulifa2.exe for $arch yet (the Win32 backend, src/platform/win32, is not there):" \
            "built the libraries and the unit tests, skipped the zip file."
    fi
done
ls "$out"/Kulifa2-*.zip "$out"/Kulifa2-*.msi 2>/dev/null || true
