#!/usr/bin/env bash
# Installs the Debian packages Kulifa 2 needs to build, run and be tested. Safe to run again:
# it says nothing and changes nothing when everything is already there.
#   scripts/setup.sh          what building and running need
#   scripts/setup.sh --tests  also what the tests need (a virtual X session, a window manager,
#                             a notification-area host)
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libjpeg62-turbo-dev fonts-dejavu-core
  # The run script's virtual session, on a machine without a display.
  xvfb openbox trayer libx11-dev libxext-dev libxtst-dev libpng-dev
)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev googletest x11-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
