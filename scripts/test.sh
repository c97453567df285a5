#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests against the fake backend, the asset
# check, and the end-to-end tests, which start their own virtual X sessions (Xvfb, openbox,
# trayer, a private session bus with a StatusNotifier host) and drive the real program with the
# real pointer; then all of them again from a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, in build-sanitize/), where every finding fails its test,
# with each fuzz target over its committed corpus for a few seconds; then the Windows builds'
# tests (scripts/build-windows.sh builds them) under Wine, for 32-bit and 64-bit Windows, whose
# end-to-end tests run from the Linux build (label windows) with the Linux X driver. No
# display is needed. Arguments go to every ctest run (scripts/test.sh -L unit, say);
# KULIFA_SANITIZE=0 leaves the sanitizer build out, KULIFA_SKIP_WINDOWS=1 the Windows half.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
windows_build=${KULIFA_WINDOWS_BUILD_DIR:-$top/build-windows}
sanitize_build=${KULIFA_SANITIZE_DIR:-$top/build-sanitize}
sanitize=1
[[ ${KULIFA_SANITIZE:-1} == 0 ]] && sanitize=0
windows=1
[[ ${KULIFA_SKIP_WINDOWS:-0} == 1 ]] && windows=0

if [[ $windows == 1 ]]; then
    "$top/scripts/setup.sh" --tests --windows
else
    "$top/scripts/setup.sh" --tests
fi
"$top/scripts/build.sh" -DKULIFA_TESTS=ON -DKULIFA_WINDOWS_BUILD_DIR="$windows_build"
if [[ $sanitize == 1 ]]; then
    CC=clang CXX=clang++ KULIFA_BUILD_DIR=$sanitize_build "$top/scripts/build.sh" -DKULIFA_TESTS=ON -DKULIFA_SANITIZE=ON -DKULIFA_FUZZ=ON
fi
if [[ $windows == 1 ]]; then
    KULIFA_WINDOWS_BUILD_DIR=$windows_build "$top/scripts/build-windows.sh"
fi

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
failed=()
skip=()
[[ $windows == 0 ]] && skip=(-LE windows)
echo "== Linux tests, and the Windows programs end to end under Wine"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "${skip[@]}" "$@" || failed+=(Linux)
if [[ $sanitize == 1 ]]; then
    echo "== Linux tests with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets"
    ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$sanitize_build" --output-on-failure -j"$jobs" "$@" || failed+=("Linux sanitized")
fi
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
