#!/usr/bin/env bash
# Sets up, builds and runs Kulifa 2. With a display (DISPLAY or WAYLAND_DISPLAY set), the fly
# appears on it; end the program from its notification-area icon (right button, "Konec") or with
# Ctrl+C here.
# Without a display, it runs the fly in a virtual X session instead, touches it with the
# pointer, and writes screenshots from before and after the jump.
# It installs only what building and running the program take (and, without a display, the
# virtual session); the tests' packages come with scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
# A build folder the tests have configured keeps its tests; a new one is made without them.
options=()
[[ -f "$build/CMakeCache.txt" ]] || options+=(-DKULIFA_TESTS=OFF)
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$top/scripts/setup.sh"
  "$top/scripts/build.sh" "${options[@]}"
  exec "$build/src/app/Kulifa2"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the fly in a virtual X session instead."
"$top/scripts/setup.sh" --demo
"$top/scripts/build.sh" "${options[@]}" -DKULIFA_DEMO=ON
out=${KULIFA_DEMO_DIR:-$build/demo}
mkdir -p "$out"
exec "$build/tests/e2e/kulifa_demo" "$build/src/app/Kulifa2" "$out"
