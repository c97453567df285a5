#!/usr/bin/env bash
# Sets up, builds and runs Kulifa 2. With a display (DISPLAY or WAYLAND_DISPLAY set), the fly
# appears on it; end the program from its notification-area icon (right button, "Konec") or with
# Ctrl+C here.
# Without a display, it runs the fly in a virtual X session instead, touches it with the
# pointer, and writes screenshots from before and after the jump.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KULIFA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" --tests
"$top/scripts/build.sh"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$build/src/app/Kulifa2"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the fly in a virtual X session instead."
out=${KULIFA_DEMO_DIR:-$build/demo}
mkdir -p "$out"
exec "$build/tests/e2e/kulifa_demo" "$build/src/app/Kulifa2" "$out"
