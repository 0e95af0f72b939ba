#!/bin/sh
# Runs a GUI test binary as GUI tests must run here: Xvfb, openbox (focus needs a window manager),
# a private session bus that activates nothing, no accessibility bus, in-memory settings and a
# fresh HOME.
#   run-gui.sh BUS_CONFIG BINARY [ARGS...]
set -eu
bus_config=$1
shift

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../fresh-home.sh"
unset DBUS_SESSION_BUS_ADDRESS
export GTK_A11Y=none GSETTINGS_BACKEND=memory

status=0
# xvfb-run -a takes the first display from 99 up without a lock file: two runs started together
# (two clones testing side by side) would pick the same one. Starting the search at a number of this
# process's own keeps them apart.
xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1000x24" dbus-run-session --config-file="$bus_config" -- sh -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "openbox did not start" >&2
            kill "$wm"
            exit 1
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null || true
    exit "$status"' sh "$@" || status=$?
exit "$status"
