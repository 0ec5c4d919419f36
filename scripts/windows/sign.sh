#!/usr/bin/env bash
# Signs Windows executables in place with osslsigncode (Authenticode, SHA-256).
#   ORVIK_SIGN_CERT       the certificate (PEM), or with a PKCS#12 key unused
#   ORVIK_SIGN_KEY        the private key (PEM), or a PKCS#12 file with both
#   ORVIK_SIGN_PASS       the key's password, when it has one
#   ORVIK_SIGN_TIMESTAMP  an RFC 3161 timestamp server's URL (optional)
#   scripts/windows/sign.sh FILE...
set -euo pipefail
: "${ORVIK_SIGN_CERT:?}" "${ORVIK_SIGN_KEY:?}"

key_arguments=()
if head -c 64 "$ORVIK_SIGN_KEY" | grep -q -- '-----BEGIN'; then
    key_arguments=(-certs "$ORVIK_SIGN_CERT" -key "$ORVIK_SIGN_KEY")
else
    key_arguments=(-pkcs12 "$ORVIK_SIGN_KEY")
fi
if [ -n "${ORVIK_SIGN_PASS:-}" ]; then
    key_arguments+=(-pass "$ORVIK_SIGN_PASS")
fi
timestamp_arguments=()
if [ -n "${ORVIK_SIGN_TIMESTAMP:-}" ]; then
    timestamp_arguments=(-ts "$ORVIK_SIGN_TIMESTAMP")
fi

for file in "$@"; do
    rm -f "$file.signed"
    osslsigncode sign "${key_arguments[@]}" "${timestamp_arguments[@]}" -h sha256 \
        -n "Orvik Print Agent" -in "$file" -out "$file.signed" >/dev/null
    mv -f "$file.signed" "$file"
done
