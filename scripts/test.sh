#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests against the fake backend, the asset
# check, and the end-to-end tests, which start their own virtual X sessions (Xvfb, openbox,
# trayer) and drive the real program with the real pointer; then the Windows builds' tests
# (scripts/build-windows.sh builds them) under Wine, for 32-bit and 64-bit Windows. No display
# is needed. Arguments go to every ctest run (scripts/test.sh -L unit, say); KULIFA_SKIP_WINDOWS=1
# leaves the Windows half out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
windows_build=${KULIFA_WINDOWS_BUILD_DIR:-$top/build-windows}
windows=1
[[ ${KULIFA_SKIP_WINDOWS:-0} == 1 ]] && windows=0

if [[ $windows == 1 ]]; then
    "$top/scripts/setup.sh" --tests --windows
else
    "$top/scripts/setup.sh" --tests
fi
"$top/scripts/build.sh"
if [[ $windows == 1 ]]; then
    KULIFA_WINDOWS_BUILD_DIR=$windows_build "$top/scripts/build-windows.sh"
fi

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
failed=()
echo "== Linux tests"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || failed+=(Linux)
if [[ $windows == 1 ]]; then
    for arch in i686 x86_64; do
        echo "== Windows $arch tests (under Wine)"
        ctest --test-dir "$windows_build/$arch" --output-on-failure -j"$jobs" "$@" || failed+=("Windows $arch")
    done
fi
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "Failed: ${failed[*]}" >&2
    exit 1
fi
