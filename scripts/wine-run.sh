#!/usr/bin/env bash
# Runs Windows programs under Wine, each in a private Wine prefix of its own.
#
#   wine-run.sh [--template DIR] [--display] PROGRAM.exe [ARGS...]
#       runs the program in a fresh private prefix and passes its exit code through; with
#       --display on a private X display of its own (Xvfb, with openbox: Wine waits up to 2 s
#       for a window manager to let go of each window hidden), for programs that make windows
#   wine-run.sh [--template DIR] --prepare
#       prepares the template prefix only (also done by the first run that needs it)
#   wine-run.sh [--template DIR] --new-prefix
#       makes a private prefix and prints its path, for a caller that starts several programs
#       in one session (WINEPREFIX=P FONTCONFIG_FILE=P/kulifa-fonts/fonts.conf wine ..., P being
#       that path; the template's fonts.conf serves as well)
#   wine-run.sh --end-prefix PREFIX
#       ends every Wine process of that prefix (its wineserver only) and removes it
#
# A fresh prefix costs 10-20 s and over half a gigabyte, so one template is made once
# (wineboot --init) and each run gets a copy of it made of hard links, which takes a fraction of
# a second. Each copy has a wineserver of its own, so parallel runs never share one, nor a tray
# or a desktop. DIR is $KULIFA_WINE_TEMPLATE unless given; the copies live beside it.
#
# Wine's own output is cut down to what explains a failure to start: a missing DLL is named
# (the exit code is then 53, from 0xC0000135). The .NET and HTML engines are not installed (Wine
# would offer to download them) and no menu entries or file associations are written.
#
# Wine takes the fonts it finds through fontconfig, so what a program measures and draws would
# follow whatever fonts the machine has: with fonts-liberation installed, every request for
# "MS Sans Serif", "Verdana" or "Arial" gets Liberation Sans, a pixel shorter than DejaVu Sans,
# and the about card comes out smaller. So each prefix has a font configuration of its own,
# PREFIX/kulifa-fonts/fonts.conf, which every Wine process started here is given (and the
# windows.* end-to-end tests give theirs): only the folder beside it, with links to the two
# DejaVu Sans faces of fonts-dejavu-core, none of the machine's configuration or rendering
# settings. A folder of links, because Wine reads every font of the folders fontconfig names,
# whatever its rules reject (fonts-dejavu-extra's italics would come in). The prefix also names
# DejaVu Sans for the program's faces and Wine's own (tests/e2e/windows/fonts.reg). Only Wine's
# own fonts (fonts-wine, which Wine reads from its own folder) still come in: with its
# "MS Sans Serif" the card has the same size.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
fonts_reg=$top/tests/e2e/windows/fonts.reg
faces=(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
export WINEDEBUG=${WINEDEBUG:--all,err+module}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

die() { echo "wine-run: $*" >&2; exit 2; }

template=${KULIFA_WINE_TEMPLATE:-}
if [[ ${1:-} == --template ]]; then
    [[ $# -ge 2 ]] || die "--template needs a folder"
    template=$2
    shift 2
fi
display=0
if [[ ${1:-} == --display ]]; then
    display=1
    shift
fi
[[ $# -ge 1 ]] || die "usage: $0 [--template DIR] (--prepare | --new-prefix | [--display] PROGRAM [ARGS...]) | --end-prefix PREFIX"

need_template() {
    [[ -n $template ]] || die "no template prefix: give --template DIR or set KULIFA_WINE_TEMPLATE"
    command -v wine >/dev/null || die "wine is not installed (scripts/setup.sh --windows installs it)"
    local face
    for face in "${faces[@]}"; do
        [[ -f $face ]] || die "$face, a font Wine is given, is not there (fonts-dejavu-core; scripts/setup.sh installs it)"
    done
    mkdir -p "$(dirname "$template")"
    template=$(cd "$(dirname "$template")" && pwd)/$(basename "$template")
}

# The template is made anew when Wine changes (a prefix of an older Wine would be updated by
# every run that copies it, which costs as much as making it) and when this script or the font
# substitutes change.
ready() {
    [[ -f $template/.kulifa-ready && $(cat "$template/.kulifa-ready") == "$stamp" ]]
}

# The prefix's font configuration (see the top): its folder is named relative to the file, so
# it holds in every copy of the prefix.
make_fonts() {
    local dir=$1/kulifa-fonts
    mkdir -p "$dir/faces"
    ln -s "${faces[@]}" "$dir/faces/"
    cat >"$dir/fonts.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir prefix="relative">faces</dir>
</fontconfig>
CONF
}

prepare() {
    need_template
    stamp="$(wine --version), $(cat "$0" "$fonts_reg" | cksum | cut -d' ' -f1)"
    ready && return
    # One preparer at a time; the others wait for it and then find the template ready.
    exec 9>"$template.lock"
    flock 9
    if ! ready; then
        local tmp=$template.tmp
        rm -rf -- "$template" "$tmp"
        make_fonts "$tmp"
        local fonts=$tmp/kulifa-fonts/fonts.conf
        if ! FONTCONFIG_FILE=$fonts WINEPREFIX=$tmp wineboot --init >"$template.log" 2>&1; then
            WINEPREFIX=$tmp wineserver -k 2>/dev/null || true
            die "wineboot --init failed; see $template.log"
        fi
        # Drive Z: of a new prefix is the Unix root.
        if ! FONTCONFIG_FILE=$fonts WINEPREFIX=$tmp wine regedit /S "Z:${fonts_reg//\//\\}" >>"$template.log" 2>&1; then
            WINEPREFIX=$tmp wineserver -k 2>/dev/null || true
            die "the font substitutes could not be written into the prefix; see $template.log"
        fi
        WINEPREFIX=$tmp wineserver -w
        mv -- "$tmp" "$template"
        echo "$stamp" > "$template/.kulifa-ready"
    fi
    flock -u 9
    exec 9>&-
}

new_prefix() {
    prepare
    local runs=$template.runs
    mkdir -p "$runs"
    local prefix
    prefix=$(mktemp -d "$runs/XXXXXXXX")
    cp -al "$template/." "$prefix/"
    # Wine replaces its registry files whole rather than writing into them, but a real copy of
    # these few megabytes keeps the template safe whatever it does.
    local reg
    for reg in "$template"/*.reg; do
        cp --remove-destination -- "$reg" "$prefix/"
    done
    echo "$prefix"
}

end_prefix() {
    local prefix=$1
    [[ -f $prefix/system.reg ]] || die "$prefix is not a Wine prefix"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    rm -rf -- "$prefix"
}

case $1 in
    --prepare)
        prepare
        ;;
    --new-prefix)
        new_prefix
        ;;
    --end-prefix)
        [[ $# -eq 2 ]] || die "--end-prefix needs the prefix"
        end_prefix "$2"
        ;;
    -*)
        die "unknown option $1"
        ;;
    *)
        prefix=$(new_prefix)
        xvfb= wm=
        trap 'end_prefix "$prefix"; [[ -z $wm ]] || kill "$wm" 2>/dev/null; [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        if [[ $display == 1 ]]; then
            command -v Xvfb >/dev/null || die "Xvfb is not installed (scripts/setup.sh --tests installs it)"
            # Xvfb picks a free display number and writes it once it accepts connections.
            Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$prefix/.display" >/dev/null 2>&1 &
            xvfb=$!
            for _ in $(seq 200); do
                [[ -s $prefix/.display ]] && break
                sleep 0.05
            done
            [[ -s $prefix/.display ]] || die "Xvfb did not start"
            export DISPLAY=:$(cat "$prefix/.display")
            if command -v openbox >/dev/null; then
                openbox --sm-disable >/dev/null 2>&1 &
                wm=$!
                for _ in $(seq 200); do
                    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
                    sleep 0.05
                done
            fi
        fi
        status=0
        FONTCONFIG_FILE=$prefix/kulifa-fonts/fonts.conf WINEPREFIX=$prefix wine "$@" || status=$?
        exit "$status"
        ;;
esac
