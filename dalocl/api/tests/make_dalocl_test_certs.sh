#!/bin/sh
# Makes the TLS material of one test run in directory $1 (nothing of it is kept):
#   ca.pem, rogueca.pem        two authorities; the tests trust ca only
#   inter.pem                  an intermediate authority signed by ca
#   library.crt, library.key   the library's certificate (signed by ca) and its key, encrypted
#                              with the pass phrase in $DALOCL_TEST_PASS; library.pem holds both
#   keyfirst.pem               the same key and certificate, the key first
#   chain.pem                  a certificate signed by inter, then inter, then its encrypted key
#   mismatch.pem               library.crt with the device's key
#   device.pem, device.crt, device.key
#                              a device's certificate (signed by ca) with its plain key
#   rogue.pem                  a device certificate signed by rogueca, with its plain key
set -eu
cd "$1"
: "${DALOCL_TEST_PASS:?pass phrase}"
days=2

authority() { # name [signing authority]
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  if [ $# -eq 1 ]; then
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -days $days -subj "/CN=$1" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  else
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  fi
}

leaf() { # name authority encrypt(yes|no)
  if [ "$3" = yes ]; then
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 \
      -pass env:DALOCL_TEST_PASS -out "$1.key" 2>/dev/null
    openssl req -new -key "$1.key" -passin env:DALOCL_TEST_PASS -subj "/CN=$1" -out "$1.csr"
  else
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  fi
  # no subject alternative name: devices are reached by address, never checked by name
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  cat "$1.crt" "$1.key" > "$1.pem"
}

authority ca
authority rogueca
authority inter ca
leaf library ca yes
leaf chained inter yes
leaf device ca no
leaf rogue rogueca no
cat library.key library.crt > keyfirst.pem
cat chained.crt inter.pem chained.key > chain.pem
cat library.crt device.key > mismatch.pem
rm -f ./*.csr ./*.ext ./*.srl
chmod 600 ./*.key ./*.pem
