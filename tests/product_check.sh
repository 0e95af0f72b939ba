#!/usr/bin/env bash
# product_check.sh BINARY: what only the product build shows.
# - It carries no test control channel: neither its environment variable nor its request handling
#   may be in the executable.
# - Its process is not dumpable, since it holds the session token: no core dump, debugger or /proc
#   read by the user's other processes reaches its memory; nor is its web process, where a
#   workspace's page holds the token too. NUVEK_ALLOW_CORE_DUMPS=1 keeps both dumpable. The files
#   in /proc/PID of a process that is not dumpable belong to root, so the host runs as another user
#   (nobody, when this runs as root) on a private X display and session bus, and the owner of its
#   /proc/PID/status is read once its window is up (the folder /proc/PID itself always shows the
#   process's user), and so is its web process's.
set -euo pipefail
binary="$(realpath "$1")"
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

# grep reads the file itself: behind a pipe, grep -q ending early would fail the pipeline (pipefail)
# exactly when it finds the text.
if grep -q -a -F -e NUVEK_TEST_CONTROL -e 'test control channel' "$binary"; then
    fail "the product executable $binary contains the test control channel"
else
    pass
fi

# shellcheck source=fresh-home.sh
source "$(dirname "$0")/fresh-home.sh"
started=()
cleanup() {
    local status=$? pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    fresh_home_cleanup "$status"
}
trap cleanup EXIT

as_user=()
user=$(id -u)
if [ "$user" -eq 0 ]; then
    user=$(id -u nobody)
    chown -R "$user:$(id -g nobody)" "$tmp"
    as_user=(setpriv --reuid="$user" --regid="$(id -g nobody)" --clear-groups)
fi
export GTK_A11Y=none GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
started+=($!)
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.2
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
display=":$(cat "$tmp/display")"

# The WebKit web processes below the process $1 (the engine starts each in a bubblewrap sandbox of
# its own, a child or grandchild of the host).
web_processes_below() {
    local child
    for child in $(pgrep -P "$1"); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$child"
        web_processes_below "$child"
    done
    return 0
}

# Starts the product with the given environment (after $1, the owner that the web process's
# /proc/PID/status is to have), waits for its window and its control page's web process and prints
# the owners of their /proc/PID/status; the product is stopped again. A web process becomes
# non-dumpable once its module has run: its owner is read again for a while until it is $1.
owner_of_running_product() {
    local want=$1 log="$tmp/host-$#.log" pid="" host web="" web_owner=none _
    shift
    rm -f "$tmp/pid"
    env -u NUVEK_ALLOW_CORE_DUMPS DISPLAY="$display" "$@" "${as_user[@]}" \
        dbus-run-session -- sh -c 'echo $$ >"$1"; exec "$2"' sh "$tmp/pid" "$binary" >"$log" 2>&1 &
    host=$!
    started+=("$host")
    for _ in $(seq 300); do
        [ -s "$tmp/pid" ] && pid=$(cat "$tmp/pid") && DISPLAY="$display" xdotool search --pid "$pid" >/dev/null 2>&1 &&
            break
        kill -0 "$host" 2>/dev/null || break
        pid=""
        sleep 0.2
    done
    for _ in $(seq 300); do
        [ -n "$pid" ] || break
        [ -n "$web" ] || web=$(web_processes_below "$pid" | head -1 || true)
        [ -n "$web" ] && web_owner=$(stat -c %u "/proc/$web/status" 2>/dev/null || echo none)
        [ "$web_owner" = "$want" ] && break
        sleep 0.2
    done
    if [ -z "$pid" ]; then
        echo "the product did not show a window: $(cat "$log")" >&2
        echo none none
    elif [ -z "$web" ]; then
        echo "the product started no web process: $(cat "$log")" >&2
        echo "$(stat -c %u "/proc/$pid/status") none"
    else
        echo "$(stat -c %u "/proc/$pid/status") $web_owner"
    fi
    [ -n "$pid" ] && kill "$pid"
    wait "$host" 2>/dev/null || true
}

read -r owner web_owner <<<"$(owner_of_running_product 0)"
if [ "$owner" = 0 ]; then pass; else fail "the product's process is dumpable (its /proc/PID/status belongs to $owner)"; fi
if [ "$web_owner" = 0 ]; then
    pass
else
    fail "the product's web process is dumpable (its /proc/PID/status belongs to $web_owner)"
fi
read -r owner web_owner <<<"$(owner_of_running_product "$user" NUVEK_ALLOW_CORE_DUMPS=1)"
if [ "$owner" = "$user" ] && [ "$web_owner" = "$user" ]; then
    pass
else
    fail "NUVEK_ALLOW_CORE_DUMPS=1 did not keep the product dumpable (the /proc/PID/status of its process" \
        "belongs to $owner, of its web process to $web_owner)"
fi

echo "product-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
