#!/usr/bin/env bash
# A fresh desktop session for one case, inside the runner's namespace:
#
#   session.sh CASE [ARGS...]
#
# A new HOME with its XDG folders, the test browser as the default https/http handler, Xvfb
# (1600x1000x24, so that a 1440 × 900 workspace view fits) on a display it picks itself, openbox,
# a session bus without service directories (nothing is activated behind the test's back) and
# gnome-keyring's secret service, unlocked. Then CASE runs: *.mjs with node, *.sh with bash.
set -euo pipefail

E2E_DIR=${E2E_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
# shellcheck source=wait.sh
. "$E2E_DIR/lib/wait.sh"
log() { printf 'e2e session: %s\n' "$*" >&2; }

run_case() {
    local case_file=$1
    shift
    case "$case_file" in
    *.mjs) exec node "$case_file" "$@" ;;
    *.sh) exec bash "$case_file" "$@" ;;
    *) log "unknown kind of case: $case_file"; exit 2 ;;
    esac
}

# Second stage, on the session bus: the keyring, then the case.
if [ "${1:-}" = --on-bus ]; then
    shift
    # --unlock creates the "login" collection with this password and makes it the default one.
    keyring_env=$(printf '%s' "$E2E_KEYRING_PASSWORD" |
        gnome-keyring-daemon --unlock --components=secrets 2>"$E2E_ARTIFACTS/keyring.log")
    while IFS= read -r line; do
        case "$line" in *=*) export "${line?}" ;; esac
    done <<<"$keyring_env"
    run_case "$@"
fi

[ $# -ge 1 ] || { echo "usage: $0 CASE [ARGS...]" >&2; exit 2; }

root=$(mktemp -d /tmp/e2e-session.XXXXXX)
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK XDG_SESSION_TYPE XDG_CURRENT_DESKTOP BROWSER
export GTK_A11Y=none GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export E2E_SESSION_ROOT=$root
export E2E_BROWSER_LOG="$E2E_ARTIFACTS/browser.log"
export E2E_KEYRING_PASSWORD="e2e-keyring-$RANDOM$RANDOM"
export NUVEK_TEST_CONTROL="$XDG_RUNTIME_DIR/nuvek-control.sock"
export E2E_BROWSER_DESKTOP_FILE="$XDG_DATA_HOME/applications/nuvek-e2e-browser.desktop"

# The test browser, found by GIO through the user's MIME defaults like any desktop browser.
cat >"$E2E_BROWSER_DESKTOP_FILE" <<EOF
[Desktop Entry]
Type=Application
Name=NUVEK E2E Test Browser
Exec="$(command -v node)" "$E2E_DIR/browser/browser.mjs" %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
Terminal=false
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/https=nuvek-e2e-browser.desktop
x-scheme-handler/http=nuvek-e2e-browser.desktop

[Added Associations]
x-scheme-handler/https=nuvek-e2e-browser.desktop;
x-scheme-handler/http=nuvek-e2e-browser.desktop;
EOF

# A session bus that only knows what this session starts itself.
cat >"$root/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# Xvfb writes the display number it chose to the given descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$root/display" \
    >"$E2E_ARTIFACTS/xvfb.log" 2>&1 &
for _ in $(seq "$(scaled 100)"); do
    [ -s "$root/display" ] && break
    sleep 0.1
done
[ -s "$root/display" ] || { log "Xvfb did not start"; cat "$E2E_ARTIFACTS/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$root/display")"

openbox --sm-disable >"$E2E_ARTIFACTS/openbox.log" 2>&1 &
for _ in $(seq "$(scaled 100)"); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { log "openbox did not start"; exit 1; }

exec dbus-run-session --config-file="$root/session-bus.conf" -- "$0" --on-bus "$@"
