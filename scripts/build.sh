#!/usr/bin/env bash
# Configures and builds Kulifa 2 into build/ (or $KULIFA_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# The build's own status: after "|| true" PIPESTATUS would be that of true, and a failed build
# would pass; grep finding nothing to show is no failure.
status=0
cmake --build "$build" -j"$(nproc)" 2>&1 | grep -v -E '^\[ *[0-9]+%\]|^-- |^Consolidate' || status=${PIPESTATUS[0]}
test "$status" -eq 0
