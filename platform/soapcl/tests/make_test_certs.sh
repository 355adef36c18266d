#!/bin/sh
# Makes the TLS material of one test run in directory $1:
#   ca.pem, rogueca.pem          two authorities (only ca is trusted by the tests)
#   server.pem, client.pem       certificate + key signed by ca
#   rogue.pem                    certificate + key signed by rogueca
#   serveronly.pem, nousage.pem  certificate + key signed by ca, the one for serverAuth only, the
#                                other naming no extended key usage at all
#   mismatch.pem                 server's certificate with client's key
# Every key is encrypted with the pass phrase in $SOAPCL_TEST_PASS.
set -eu
cd "$1"
: "${SOAPCL_TEST_PASS:?pass phrase}"
days=2

authority() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.pem" -days $days -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}

leaf() { # name authority [extended key usage, "none" for no such extension]
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 \
    -pass env:SOAPCL_TEST_PASS -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -passin env:SOAPCL_TEST_PASS -subj "/CN=$1" -out "$1.csr"
  # no subject alternative name: peers are reached by address, never checked by name
  printf 'basicConstraints=CA:FALSE\n' > "$1.ext"
  usage=${3:-serverAuth,clientAuth}
  [ "$usage" = none ] || printf 'extendedKeyUsage=%s\n' "$usage" >> "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  cat "$1.crt" "$1.key" > "$1.pem"
}

authority ca
authority rogueca
leaf server ca
leaf client ca
leaf rogue rogueca
leaf serveronly ca serverAuth
leaf nousage ca none
cat server.crt client.key > mismatch.pem
rm -f ./*.csr ./*.ext ./*.srl
