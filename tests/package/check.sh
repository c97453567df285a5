#!/usr/bin/env bash
# Makes the Debian package from the source tree and checks it: lintian finds nothing to say, the
# package holds exactly the expected files, its binary starts from its menu entry and its
# autopkgtest passes, and the desktop entry, the software-centre description and the manual pages
# pass their own validators.
# Usage: check.sh SOURCE_DIR SCRATCH_DIR      (exit 77: the tools are not installed)
set -euo pipefail
top=$1
scratch=$2

missing=()
for tool in dpkg-buildpackage dh lintian appstreamcli desktop-file-validate man Xvfb trayer xwininfo; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "SKIP: cannot make and check the package without ${missing[*]} (scripts/setup.sh --tests installs them)"
  exit 77
fi
if [[ -x /usr/libexec/appstreamcli-compose ]]; then compose=1; else compose=0; fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
jobs=$(nproc)
((jobs > 4)) && jobs=4
KULIFA_PACKAGE_JOBS=$jobs "$top/scripts/package.sh" "$scratch/out"

version=$(sed -n 's/^project(Kulifa2 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
deb=$scratch/out/kulifa2_${version}_${arch}.deb
dbgsym=$scratch/out/kulifa2-dbgsym_${version}_${arch}.deb
changes=$scratch/out/kulifa2_${version}_${arch}.changes
for f in "$deb" "$dbgsym" "$changes" "$scratch/out/kulifa2_${version}.dsc"; do
  [[ -f "$f" ]] || fail "the build did not make $(basename "$f")"
done
((failures == 0)) || exit 1

# Lintian over the source and binary packages, with the experimental, pedantic and informational
# tags too: it must print nothing. What the package does on purpose is overridden, with the
# reason above the override (shown here for whoever reads the log).
echo "--- lintian"
report=$(lintian -E --pedantic -I "$changes" 2>&1 | grep -v '^running with root privileges' || true)
if [[ -n "$report" ]]; then
  echo "$report"
  fail "lintian has something to say"
fi
lintian -E --pedantic -I --show-overrides "$changes" 2>&1 | grep -E '^(O|N):' || true
# Every override says why, on the comment lines above it.
for o in "$top"/debian/*lintian-overrides "$top"/debian/source/lintian-overrides; do
  [[ -f "$o" ]] || continue
  if ! awk '/^[[:space:]]*$/ { why = 0; next } /^#/ { why = 1; next } !why { exit 1 }' "$o"; then
    fail "$(basename "$(dirname "$o")")/$(basename "$o") has an override without a reason above it"
  fi
done

# The package's fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Version)" == "$version" ]] || fail "Version is $(field Version), the project says $version"
[[ "$(field Section)" == games ]] || fail "Section is $(field Section), not games"
depends=$(field Depends)
# The backends' libraries come from their modules; libsystemd, FreeType and fontconfig, opened
# by soname at run time, from debian/control.
for d in libjpeg62-turbo libxcb1 libxcb-shape0 libxcb-randr0 libxkbcommon-x11-0 libwayland-client0 \
  libsystemd0 libfreetype6 libfontconfig1; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
# The program draws its windows itself, on X11 as on Wayland: no toolkit comes with it, and no
# Qt library of any version (libqt5*, libqt6*, qt6-qpa-plugins ...).
[[ "${depends,,}" != *qt* ]] || fail "Depends has a Qt library: $depends"
[[ "$depends" != *libx11-6* ]] || fail "Depends has libx11-6: $depends"
summary=$(field Description | head -n 1)
[[ "${summary,,}" != kulifa* ]] || fail "the short description starts with the name: $summary"
(($(field Description | wc -l) >= 5)) || fail "the long description is too short"

# The files, exactly: anything more is something the install rules should not have put there.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
expected="usr/bin/kulifa2
usr/games/Kulifa2
usr/lib/$multiarch/kulifa2/wayland.so
usr/lib/$multiarch/kulifa2/x11.so
usr/share/applications/kulifa2.desktop
usr/share/doc/kulifa2/changelog.gz
usr/share/doc/kulifa2/copyright
usr/share/icons/hicolor/128x128/apps/kulifa2.png
usr/share/icons/hicolor/256x256/apps/kulifa2.png
usr/share/icons/hicolor/32x32/apps/kulifa2.png
usr/share/icons/hicolor/48x48/apps/kulifa2.png
usr/share/icons/hicolor/64x64/apps/kulifa2.png
usr/share/lintian/overrides/kulifa2
usr/share/man/cs/man6/Kulifa2.6.gz
usr/share/man/cs/man6/kulifa2.6.gz
usr/share/man/man6/Kulifa2.6.gz
usr/share/man/man6/kulifa2.6.gz
usr/share/metainfo/org.example.kulifa2.metainfo.xml"
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [[ "$actual" != "$expected" ]]; then
  fail "the package's files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual") || true
fi

# The binary: stripped, its debug symbols in the dbgsym package under its build id, and it starts
# far enough to find that there is no display (every library it needs is there).
bin=$root/usr/games/Kulifa2
if [[ -f "$bin" ]]; then
  readelf -S "$bin" | grep -q '\.debug_info' && fail "the binary is not stripped"
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [[ -n "$needed" ]] || fail "readelf lists no library the binary needs"
  [[ "${needed,,}" != *qt* ]] || fail "the binary links a Qt library: $(echo $needed)"
  id=$(readelf -n "$bin" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
  symbols=$(dpkg-deb -c "$dbgsym")
  [[ -n "$id" && "$symbols" == *"usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]] ||
    fail "the dbgsym package has no symbols for build id $id"
  set +e
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" 2>&1 >/dev/null)
  rc=$?
  set -e
  [[ $rc -eq 1 && "$err" == *display* ]] || fail "without a display the binary should end with 1 and say why: $rc, $err"
fi
# The backends' modules: stripped, each exporting its one entry, and the program itself linking
# none of the libraries that only they, text or the session bus need.
for module in "$root"/usr/lib/"$multiarch"/kulifa2/*.so; do
  readelf -S "$module" | grep -q '\.debug_info' && fail "$(basename "$module") is not stripped"
  exports=$(nm -D --defined-only "$module" | awk '{print $3}')
  [[ "$exports" == kulifa2_make_backend ]] || fail "$(basename "$module") exports more than its entry: $(echo $exports)"
done
if [[ -f "$bin" ]]; then
  for lib in libxcb libwayland libsystemd libfreetype libfontconfig; do
    [[ "$needed" != *"$lib"* ]] || fail "the program links $lib itself: $(echo $needed)"
  done
fi
[[ "$(readlink "$root/usr/bin/kulifa2")" == ../games/Kulifa2 ]] ||
  fail "usr/bin/kulifa2 should be a relative link to ../games/Kulifa2, not $(readlink "$root/usr/bin/kulifa2")"
grep -qx 'Exec=/usr/bin/kulifa2' "$root/usr/share/applications/kulifa2.desktop" ||
  fail "the menu entry should start /usr/bin/kulifa2, which needs no PATH: $(grep '^Exec=' "$root/usr/share/applications/kulifa2.desktop")"

# The package's own autopkgtest, on the unpacked program through its lower-case link: in a
# virtual X session the fly maps at its place, and SIGTERM ends the program with 0.
echo "--- debian/tests/fly-starts"
KULIFA2_PROGRAM=$root/usr/bin/kulifa2 sh "$top/debian/tests/fly-starts" || fail "debian/tests/fly-starts"

echo "--- desktop-file-validate, appstreamcli validate"
# Hints too: the validator passes an entry that menus would file under "other".
hints=$(desktop-file-validate "$root/usr/share/applications/kulifa2.desktop" 2>&1) || fail "desktop-file-validate"
[[ -z "$hints" ]] || fail "desktop-file-validate: $hints"
metainfo=$root/usr/share/metainfo/org.example.kulifa2.metainfo.xml
appstreamcli validate --pedantic --no-net --no-color "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

# What a software centre would make of the installed files: the component must survive, with
# an icon of at least 64 x 64.
if ((compose)); then
  echo "--- appstreamcli compose"
  report=$(appstreamcli compose --no-net --no-color --print-report=full --origin=kulifa2 \
    --result-root="$scratch/catalog" "$root" 2>&1) || fail "appstreamcli compose"
  echo "$report"
  grep -Eq '^ *[EW]: ' <<<"$report" && fail "appstreamcli compose reports problems"
  ls "$scratch"/catalog/usr/share/swcatalog/icons/kulifa2/64x64/org.example.kulifa2.png >/dev/null ||
    fail "the catalog has no 64 x 64 icon"
else
  echo "note: appstreamcli compose is not installed (package appstream-compose); not composing"
fi

echo "--- man"
# The English page and its Czech translation: no warnings, every section, this version, and the
# same sections in the same order.
check_page() { # PAGE HEADING...
  local page=$1
  shift
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "the manual page $page has warnings: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)
  for heading in "$@"; do
    grep -q "^$heading" <<<"$text" || fail "the manual page $page has no $heading section"
  done
  zgrep -q "^\.TH KULIFA2 6 .*\"Kulifa 2 $version\"" "$page" || fail "the header of $page does not name version $version"
  [[ -L "$(dirname "$page")/kulifa2.6.gz" ]] || fail "no kulifa2.6.gz beside $page"
}
check_page "$root/usr/share/man/man6/Kulifa2.6.gz" NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"
check_page "$root/usr/share/man/cs/man6/Kulifa2.6.gz" JMÉNO POUŽITÍ POPIS VOLBY SOUBORY PROSTŘEDÍ "NÁVRATOVÝ KÓD"
sections() { zgrep '^\.SH' "$1" | wc -l; }
[[ $(sections "$root/usr/share/man/man6/Kulifa2.6.gz") == $(sections "$root/usr/share/man/cs/man6/Kulifa2.6.gz") ]] ||
  fail "the Czech manual page does not have the English one's sections"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package $(basename "$deb") ($(stat -c %s "$deb") bytes) passes"
