#!/usr/bin/env bash
# Installs the Debian packages Kulifa 2 needs to build, run and be tested. Safe to run again:
# it says nothing and changes nothing when everything is already there.
#   scripts/setup.sh            what building and running the program need, and no more
#   scripts/setup.sh --demo     also the virtual X session that scripts/run.sh shows the fly in on
#                               a machine without a display (Xvfb, openbox, trayer, xwd)
#   scripts/setup.sh --tests    also what the tests need (the demo's session, window managers,
#                               notification-area hosts of both kinds with a session bus, a
#                               headless Wayland compositor with its bar, KWin's Wayland
#                               compositor to nest in Xvfb, the panels of Debian's desktops,
#                               clang with its sanitizer and libFuzzer runtimes, and the
#                               package check's tools)
#   scripts/setup.sh --package  also what making the Debian package needs (scripts/package.sh)
#   scripts/setup.sh --windows  also what the Windows build and its tests need (the mingw-w64
#                               cross compilers, Wine with its 32-bit half, GoogleTest's sources,
#                               dpkg-dev for libjpeg's source package, tint2 as the tray host of
#                               the end-to-end tests under Wine, wixl for the installer)
#   scripts/setup.sh --bench    also what the benchmarks need (the tests' packages, the
#                               StatusNotifier watcher and host on a session bus, the peers xeyes
#                               and oneko, XDamage, fontconfig's tools, debootstrap for the
#                               package's dependency count; bench/README.md)
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libjpeg62-turbo-dev fonts-dejavu-core
  # The theme icons the build writes, and the tests' screenshots.
  libpng-dev
  # The Linux painter's text: fonts found through fontconfig, drawn with FreeType.
  libfontconfig-dev libfreetype-dev
  # The native Wayland backend: the client library with wayland-scanner, keymaps, the session bus.
  libwayland-dev libxkbcommon-dev libsystemd-dev
  # The native X11 backend: libxcb with its shape, RandR and XKB pieces, keymaps read through XKB.
  libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev libxcb-xkb-dev libxkbcommon-x11-dev
  # Xlib, for the tests' pointer driver and the benches' floors.
  libx11-dev libxext-dev
)
# The run script's virtual session, on a machine without a display, with its pointer driver and
# screenshots, and xwd for the screenshot it suggests; the tests' sessions are made the same way.
demo=(xvfb openbox trayer x11-apps libxtst-dev)
# The end-to-end tests' other window managers: i3, sway headless with its XWayland (and grim to
# see what it shows), xfwm4 with its compositor (its settings daemon needs a session bus).
window_managers=(i3-wm sway xwayland grim xfwm4 xfconf dbus-daemon)
# The Debian package: its build (the rest of debian/control's Build-Depends is above) and its checks.
packaging=(dpkg-dev debhelper)
# A StatusNotifier watcher and host on a private session bus, driven with gdbus; the sanitizer
# build and the fuzz targets.
tests=(libgtest-dev googletest x11-utils dbus-daemon libglib2.0-bin haskell-gtk-sni-tray-utils
       clang libclang-rt-dev)
# The desktops' panels the tests drive (tests/desktops): Xfce's panel on xfwm4 (xfconfd from
# xfconf), LXQt's panel on openbox, GNOME's shell with Debian's AppIndicator extension, Plasma's
# shell (plasma-desktop holds the desktop shell package plasmashell loads) with kwin and kded,
# and waybar under sway.
desktops=(xfce4-panel xfwm4 xfconf lxqt-panel openbox gnome-shell gnome-shell-extension-appindicator
          plasma-workspace plasma-desktop kwin-x11 kded5 waybar sway)
package_checks=(lintian appstream appstream-compose desktop-file-utils man-db)
# The Wayland end-to-end tests and benchmark: a headless compositor with its bar as the
# notification host, a private session bus, screenshots and keys; and a compositor without
# layer-shell.
wayland_tests=(sway grim wtype dbus-daemon dbus-bin weston)
# The same cases on KWin: kwin_wayland nested in Xvfb (its X11 windowed backend), with the
# standalone tray and its watcher on that X server as the notification host; and mutter
# headless, whose XWayland the program takes for want of layer-shell.
kwin_tests=(kwin-wayland xvfb haskell-gtk-sni-tray-utils dbus-daemon dbus-bin mutter xwayland)
windows=0
for arg in "$@"; do
  case $arg in
    --demo) packages+=("${demo[@]}") ;;
    --tests)
      packages+=("${demo[@]}" "${tests[@]}" x11-xserver-utils "${window_managers[@]}" "${wayland_tests[@]}"
                 "${kwin_tests[@]}" "${packaging[@]}" "${package_checks[@]}" "${desktops[@]}")
      ;;
    --package) packages+=("${packaging[@]}") ;;
    --bench)
      packages+=("${demo[@]}" libgtest-dev googletest x11-utils "${packaging[@]}" "${package_checks[@]}"
                 "${wayland_tests[@]}" dbus-daemon libglib2.0-bin haskell-gtk-sni-tray-utils x11-apps oneko
                 libxdamage-dev fontconfig libxres-dev debootstrap)
      ;;
    --windows)
      windows=1
      packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
                 googletest dpkg-dev xz-utils tint2 wixl)
      ;;
    *) echo "usage: $0 [--demo] [--tests] [--package] [--windows] [--bench]" >&2; exit 2 ;;
  esac
done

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
# Wine runs 32-bit programs with its i386 half.
if [[ $windows == 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
# Another apt run (an unattended upgrade, say) may hold the lock for a while: wait for it.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
