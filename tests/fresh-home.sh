# Sourced by test runners: a fresh HOME with its XDG folders in a temporary folder ($tmp), removed
# when the runner ends.
#
# A web process can outlive the program that started it by some seconds (WebKit lets it notice the
# closed connection on its own) and still write its shader cache below $tmp while the folder is
# removed. The removal is then tried again for a while; what it cannot remove is named and left, and
# it never changes the runner's own exit status (the status on exit, or the one given to it by a
# runner's own EXIT trap that calls it last).
tmp=$(mktemp -d)
fresh_home_cleanup() {
    fresh_home_status=${1:-$?}
    fresh_home_tries=0
    until rm -rf "$tmp" 2>/dev/null; do
        fresh_home_tries=$((fresh_home_tries + 1))
        if [ "$fresh_home_tries" -ge 50 ]; then
            echo "fresh-home: $tmp is still in use, left in place" >&2
            break
        fi
        sleep 0.2
    done
    exit "$fresh_home_status"
}
trap fresh_home_cleanup EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
