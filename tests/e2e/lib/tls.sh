# Test certificate authority and trust store for the private namespace. Sourced by ../run.

# make_test_tls DIR HOST [NAME...]: a throw-away CA and a server certificate for HOST (and the
# further names) signed by it.
make_test_tls() {
    local dir=$1 host=$2 names="DNS:$2" extra
    for extra in "${@:3}"; do names="$names,DNS:$extra"; done
    mkdir -p "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 \
        -subj "/O=NUVEK end-to-end tests/CN=NUVEK E2E Test CA $$.$(date +%s)" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
        -subj "/CN=$host" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    cat >"$dir/server.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$names
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
    openssl x509 -req -sha256 -days 2 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -CAcreateserial -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
    chmod 600 "$dir/ca.key" "$dir/server.key"
}

# make_trust_dir CA_PEM OUT: the system's /etc/ssl/certs plus the test CA, with the bundle that
# libcurl and GnuTLS read and the hashed links that OpenSSL's CApath lookup needs.
make_trust_dir() {
    local ca=$1 out=$2
    mkdir -p "$out"
    cp -a /etc/ssl/certs/. "$out/"
    # The bundle may be a link into the system: replace it by a file of our own before appending.
    if [ -e "$out/ca-certificates.crt" ]; then
        cat "$out/ca-certificates.crt" >"$out/ca-certificates.crt.new"
        rm -f "$out/ca-certificates.crt"
        mv "$out/ca-certificates.crt.new" "$out/ca-certificates.crt"
        [ -z "$(tail -c1 "$out/ca-certificates.crt")" ] || echo >>"$out/ca-certificates.crt"
    fi
    cat "$ca" >>"$out/ca-certificates.crt"
    cp "$ca" "$out/nuvek-e2e-test-ca.pem"
    openssl rehash "$out" 2>/dev/null || c_rehash "$out" >/dev/null
}
