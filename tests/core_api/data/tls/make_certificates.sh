#!/bin/sh
# Writes the certificates of the transport's TLS test: a test authority, a server certificate it
# signed for localhost, one it signed for another name, and one for localhost from an authority
# the test does not trust. Run it from this folder; the results are checked in.
set -eu
days=36500
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
authority() { # name subject
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days $days -sha256 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.crt"
}
server() { # name authority san
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -days $days -sha256 \
        -extfile "$1.ext" -out "$1.crt"
    rm -f "$1.csr" "$1.ext"
}
authority test-authority "Transport Test Authority"
authority stranger-authority "Untrusted Test Authority"
server localhost test-authority "DNS:localhost,IP:127.0.0.1"
server other-name test-authority "DNS:other.invalid"
server stranger stranger-authority "DNS:localhost,IP:127.0.0.1"
rm -f ./*.srl test-authority.key stranger-authority.key stranger-authority.crt
