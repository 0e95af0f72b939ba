# Harness self-test, no host needed: the private network, the trusted test CA, the session.
# What must not leak out of the run (machine files, processes) the runner checks from outside
# after the namespace is gone; this case provokes both so that those checks have work to do.
set -uo pipefail
. "$E2E_DIR/lib/assert.sh"

host=$NUVEK_SERVICE_HOST

# Nothing below may try a non-loopback address unless this really is the private namespace.
links=$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
foreign_routes=$( (ip -o -4 route show table all; ip -o -6 route show table all) | grep -v ' dev lo' || true)
if [ "$links" != "lo " ] || [ -n "$foreign_routes" ]; then
    echo "not ok - not in a loopback-only network namespace (links: $links; routes: $foreign_routes)"
    echo "0 passed, 1 failed"
    exit 1
fi
e2e_pass "only the loopback interface exists, every route goes through lo"
check_eq "loopback is up, with a second address for glibc's AI_ADDRCONFIG" \
    "$(ip -o -4 addr show lo | awk '{print $4}' | tr '\n' ' ')" "127.0.0.1/8 127.0.0.2/8 "

# --- name resolution and TLS -------------------------------------------------------------
check_eq "$host resolves to 127.0.0.1 through the bound /etc/hosts" \
    "$(getent hosts "$host" | awk '{print $1}')" "127.0.0.1"
status=$(curl -sS --fail -w '\n%{http_code} %{ssl_verify_result}' "https://$host/api/desktop/status" 2>&1)
check_eq "curl reaches the service over HTTPS with verification on (no -k)" \
    "$status" $'{"published":true,"message":""}\n200 0'
other_ca=$(find /usr/share/ca-certificates/mozilla -name '*.crt' | sort | head -n 1)
curl -sS -o /dev/null --cacert "$other_ca" --capath /nonexistent "https://$host/_test/probe" 2>/dev/null
check_eq "the same request fails against an unrelated CA (verification is real)" "$?" "60"
check "OpenSSL finds the test CA through the hashed links of /etc/ssl/certs" \
    openssl verify -CApath /etc/ssl/certs -no-CAfile "$E2E_WORK/tls/server.pem"
check "the bundle /etc/ssl/certs/ca-certificates.crt holds the test CA" \
    openssl verify -CAfile /etc/ssl/certs/ca-certificates.crt -no-CApath "$E2E_WORK/tls/server.pem"
bundle_count=$(grep -c 'BEGIN CERTIFICATE' /etc/ssl/certs/ca-certificates.crt)
check_match "the bundle still holds the system CAs too ($bundle_count certificates)" \
    "$bundle_count" '^[0-9]{3,}$'
check_match "the server certificate names the service host" \
    "$(openssl x509 -in "$E2E_WORK/tls/server.pem" -noout -ext subjectAltName)" "DNS:$host"

# --- nothing beyond loopback -------------------------------------------------------------
for target in 10.0.0.1 1.1.1.1; do
    out=$(curl -sS --connect-timeout 5 -o /dev/null -w '%{time_total}' "https://$target/" 2>"$E2E_WORK/curl.err")
    rc=$?
    check_eq "connecting to $target fails ($(cat "$E2E_WORK/curl.err"))" "$rc" "7"
    check_match "... at once (${out} s, not a time-out)" "$out" '^0\.[0-9]+$'
done
if exec 3<>/dev/tcp/10.0.0.1/80; then
    e2e_fail "a raw TCP connect to 10.0.0.1:80 fails"
    exec 3>&-
else
    e2e_pass "a raw TCP connect to 10.0.0.1:80 fails"
fi 2>/dev/null

# --- the desktop session ------------------------------------------------------------------
check_eq "Xvfb screen is 1600x1000" "$(xdotool getdisplaygeometry)" "1600 1000"
check_eq "... at depth 24" "$(xdpyinfo | awk '/depth of root window/ {print $5}')" "24"
wm=$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{print $NF}')
check_match "openbox manages the screen" "$(xprop -id "$wm" _NET_WM_NAME 2>&1)" '"Openbox"'
activatable=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.ListActivatableNames | grep -c 'string "')
check_eq "the session bus activates nothing (no service directories)" "$activatable" "1"
check_match "gnome-keyring owns org.freedesktop.secrets on that bus" \
    "$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames)" \
    '"org.freedesktop.secrets"'
secret="e2e secret $RANDOM"
check "secret-tool store works" \
    bash -c "printf %s '$secret' | secret-tool store --label='NUVEK e2e probe' service space.zemcorp.nuvek.e2e user probe"
check_eq "secret-tool lookup gives the stored secret back" \
    "$(secret-tool lookup service space.zemcorp.nuvek.e2e user probe)" "$secret"
check_eq "GTK and GSettings are set up for tests" "$GTK_A11Y $GSETTINGS_BACKEND" "none memory"
check_match "HOME is fresh for this case, in the private /tmp" "$HOME" '^/tmp/e2e-session\.'
check "... with no host data from an earlier run" test ! -e "$XDG_DATA_HOME/space.zemcorp.nuvek"
check_match "gio picks the test browser for https" "$(gio mime x-scheme-handler/https)" \
    'Default application for .x-scheme-handler/https.: nuvek-e2e-browser.desktop'
check_match "... and for http" "$(gio mime x-scheme-handler/http)" \
    'Default application for .x-scheme-handler/http.: nuvek-e2e-browser.desktop'
check "a screenshot of the whole screen can be taken" import -window root "$E2E_ARTIFACTS/harness-screen.png"
check_eq "... at the screen's size" "$(identify -format '%w %h' "$E2E_ARTIFACTS/harness-screen.png")" "1600 1000"

# --- traces the runner must contain -------------------------------------------------------
# Changes to the bound files stay inside; a process that escapes its parent must still die.
echo "10.9.9.9 leaked.example" >>/etc/hosts
cp "$E2E_CA_FILE" /etc/ssl/certs/nuvek-e2e-leak-probe.pem
check_match "the bound /etc/hosts takes writes (and they stay in the namespace)" "$(tail -n1 /etc/hosts)" 'leaked'
setsid sleep 600 </dev/null >/dev/null 2>&1 &
setsid bash -c 'nohup sleep 600 >/dev/null 2>&1 &' </dev/null >/dev/null 2>&1
check_match "detached processes are running for the runner to kill" "$(pgrep -c -x sleep)" '^[2-9]$'

finish
