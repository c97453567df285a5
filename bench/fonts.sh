#!/usr/bin/env bash
# Makes DIR/fonts.conf: the stock font configuration plus about 1,900 fonts from Debian's font
# packages, downloaded and unpacked into DIR (not installed), with their font cache in DIR too.
# Does nothing when DIR/fonts.conf exists. Needs apt's package lists (scripts/setup.sh --bench).
#   bench/fonts.sh DIR
set -euo pipefail
dir=${1:?usage: fonts.sh DIR}
[[ -f "$dir/fonts.conf" ]] && exit 0

packages=(fonts-noto-core fonts-noto-extra fonts-texgyre fonts-dejavu-extra fonts-liberation2 fonts-freefont-ttf)
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/cache"
echo "Downloading ${packages[*]} into $dir"
download() { (cd "$dir/debs" && apt-get download -qq "${packages[@]}" 2> >(grep -v unsandboxed >&2)); }
# A machine whose package lists were never fetched knows no versions to download.
if ! download; then
  [[ $(id -u) -eq 0 ]] || { echo "fonts.sh: apt-get download failed; run apt-get update" >&2; exit 1; }
  apt-get update -qq
  download
fi
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
rm -rf "$dir/debs"

# The first cache folder is where fontconfig writes, so the unpacked fonts' cache stays here.
cat >"$dir/fonts.conf.new" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>$dir/cache</cachedir>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <dir>$dir/root/usr/share/fonts</dir>
</fontconfig>
CONF
FONTCONFIG_FILE="$dir/fonts.conf.new" fc-cache
echo "$(find "$dir/root" -type f \( -name '*.ttf' -o -name '*.otf' -o -name '*.ttc' \) | wc -l) font files in $dir/root"
mv "$dir/fonts.conf.new" "$dir/fonts.conf"
