#!/bin/bash
# Starts a private X session in the background for trying the program by hand: Xvfb on a free
# display (1024x768, 24 bits), openbox with a minimal configuration, and with --tray a system
# tray (trayer) on the top edge. Prints the DISPLAY to use and how to stop it all again.
#   scripts/xsession.sh [--tray] [--size WxH]
#   scripts/xsession.sh --stop DIR
set -euo pipefail

usage() { echo "usage: $0 [--tray] [--size WxH] | --stop DIR" >&2; exit 2; }

stop() {
    local dir=$1
    [[ -f $dir/pids ]] || { echo "no session in $dir" >&2; exit 1; }
    # Newest first: the tray and openbox before the server they talk to.
    tac "$dir/pids" | while read -r pid; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    sleep 0.5
    tac "$dir/pids" | while read -r pid; do kill -KILL -- "-$pid" 2>/dev/null || true; done
    rm -rf -- "$dir"
    echo "stopped"
}

tray=0
size=1024x768
while [[ $# -gt 0 ]]; do
    case $1 in
        --tray) tray=1 ;;
        --size) [[ $# -ge 2 ]] || usage; size=$2; shift ;;
        --stop) [[ $# -eq 2 ]] || usage; stop "$2"; exit 0 ;;
        *) usage ;;
    esac
    shift
done

for tool in Xvfb openbox setsid; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
if [[ $tray == 1 ]] && ! command -v trayer >/dev/null; then echo "trayer is not installed" >&2; exit 1; fi

dir=$(mktemp -d /tmp/kulifa-xsession-XXXXXX)
mkdir -m 700 "$dir/runtime"
: > "$dir/pids"

# Each helper in a process group of its own, so --stop takes whatever it started too.
start() {
    local log=$1; shift
    setsid "$@" >"$dir/$log.log" 2>&1 < /dev/null &
    echo $! >> "$dir/pids"
}

# Xvfb picks a free display and writes its number to fd 3 once it accepts connections.
exec 3> "$dir/display"
start xvfb Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset
exec 3>&-
for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    sleep 0.1
done
[[ -s $dir/display ]] || { echo "Xvfb did not start; see $dir/xvfb.log" >&2; stop "$dir" >/dev/null; exit 1; }
display=:$(tr -d '\n' < "$dir/display")

cat > "$dir/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <theme><keepBorder>no</keepBorder><animateIconify>no</animateIconify></theme>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML
export DISPLAY=$display XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
unset WAYLAND_DISPLAY
start openbox openbox --config-file "$dir/rc.xml" --sm-disable
if [[ $tray == 1 ]]; then
    sleep 0.5
    start trayer trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
        --SetDockType true --SetPartialStrut false --transparent false --tint 0x404040
fi

cat <<EOT
X session running on DISPLAY=$display (logs in $dir)
  run the program:  DISPLAY=$display XDG_RUNTIME_DIR=$dir/runtime build/src/app/Kulifa2
  screenshot:       DISPLAY=$display xwd -root -silent > shot.xwd
  stop it:          $0 --stop $dir
EOT
