#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests against the fake backend, the asset
# check, and the end-to-end tests, which start their own virtual X sessions (Xvfb, openbox,
# trayer) and drive the real program with the real pointer. No display is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" --tests
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" "$@"
