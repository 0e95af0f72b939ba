#!/bin/sh
# Runs a test binary in a private session bus and a fresh HOME.
#   run-in-session.sh keyring    BINARY [ARGS...]  gnome-keyring's secrets component, login keyring unlocked
#   run-in-session.sh no-service BINARY [ARGS...]  a bus on which nothing provides the Secret Service
#   run-in-session.sh no-bus     BINARY [ARGS...]  a session bus address that leads nowhere
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift

. "$here/../../../fresh-home.sh"
export NUVEK_SECRET_TEST_MODE="$mode"

status=0
case "$mode" in
keyring)
    dbus-run-session --config-file="$here/session-bus.conf" -- sh -c '
        echo -n pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
        daemon=$!
        tries=0
        until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
                -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
            tries=$((tries + 1))
            if [ "$tries" -gt 100 ]; then
                echo "gnome-keyring-daemon did not appear on the bus" >&2
                kill "$daemon" 2>/dev/null
                exit 1
            fi
            sleep 0.1
        done
        status=0
        "$@" || status=$?
        kill "$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null || true
        exit "$status"' sh "$@" || status=$?
    ;;
no-service)
    dbus-run-session --config-file="$here/session-bus.conf" -- "$@" || status=$?
    ;;
no-bus)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
    "$@" || status=$?
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
exit "$status"
