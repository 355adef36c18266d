#!/bin/sh
# Makes local TLS material in directory $1, only what is missing there:
#   ca.pem, ca.key          the devices' authority: the devices' certificates must be issued by it
#   library.pem             the device interface library's certificate with its private key
#   device.pem              a device certificate issued by the devices' authority, with its key
#   service.pem             the vorncore service's certificate (names localhost, 127.0.0.1 and
#                           ::1) with its key, issued by the devices' authority, for the section
#                           "VORNCI Manager" (soapcl.keyfile_path)
#   frontend-ca.pem, frontend-ca.key
#                           the front ends' authority: it issues front-end certificates and
#                           nothing else, and it is the only one the service trusts for its
#                           callers (soapcl.cacert_file_path)
#   frontend.pem            a client certificate for a web front end, with its key, issued by
#                           the front ends' authority
# Each certificate names the uses of its role: the library's and the devices' both ends of a TLS
# connection (they serve and they call), the service's the server end, a front end's the client end.
# A directory made when one authority issued everything (frontend.pem from ca.pem) gets the front
# ends' authority and a new frontend.pem; the devices' authority and what it issued stay.
#
#   vorn_core_make_certs.sh DIR --frontend FILE
# issues one more front-end certificate (with its key) from DIR's front ends' authority into FILE,
# named after the file ("vorn front end <name>").
# Keys are unencrypted and readable by their owner only.  Nothing here is ever committed.
set -eu
dir=$1
days=${VORN_CERT_DAYS:-825}
mkdir -p "$dir"
umask 077

# A new EC key in $1.
new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# A self-signed authority $1.pem with key $1.key, subject CN $2, and the extension $3 if any.
new_ca() {
  new_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days "$days" -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE,pathlen:0 -addext keyUsage=critical,keyCertSign,cRLSign \
    ${3:+-addext "$3"} 2>/dev/null
  chmod 644 "$1.pem"
}
# Leaf $1 (certificate followed by its key) issued by authority $2 (files $2.pem, $2.key),
# subject CN $3, extended key usage $4, and the extension line $5 if any.
issue() {
  leaf=$1 issuer=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-cert.XXXXXX")
  new_key "$work/key"
  openssl req -new -key "$work/key" -subj "/CN=$3" -out "$work/csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n%s\n' \
    "$4" "$5" >"$work/ext"
  openssl x509 -req -in "$work/csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -CAserial "$work/serial" -days "$days" -extfile "$work/ext" -out "$work/crt" 2>/dev/null
  cat "$work/crt" "$work/key" >"$leaf.tmp"
  chmod 600 "$leaf.tmp"
  mv -f "$leaf.tmp" "$leaf"
  rm -rf "$work"
}
issue_frontend() { issue "$1" frontend-ca "vorn front end $2" clientAuth ""; }

if [ "${2:-}" = --frontend ]; then
  [ -n "${3:-}" ] || { echo "usage: $0 DIR --frontend FILE" >&2; exit 2; }
  case $3 in /*) out=$3 ;; *) out=$(pwd)/$3 ;; esac
  cd "$dir"
  [ -s frontend-ca.pem ] && [ -s frontend-ca.key ] || { echo "$0: $dir has no front ends' authority" >&2; exit 1; }
  name=$(basename "$out" .pem)
  issue_frontend "$out" "$name"
  exit 0
fi
cd "$dir"

if ! { [ -s ca.pem ] && [ -s ca.key ] && [ -s library.pem ] && [ -s device.pem ] && [ -s service.pem ]; }; then
  new_ca ca "vorn device CA" ""
  # devices are reached by address: no names in their certificates
  issue library.pem ca "vorn library" serverAuth,clientAuth ""
  issue device.pem ca "vorn device" serverAuth,clientAuth ""
  # the service is reached on this machine by a front end that may check its name
  issue service.pem ca "vorn service" serverAuth subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
fi
if ! { [ -s frontend-ca.pem ] && [ -s frontend-ca.key ]; }; then
  new_ca frontend-ca "vorn front-end CA" extendedKeyUsage=clientAuth
  rm -f frontend.pem
fi
# a front end's certificate from any other authority (the one that also issued the devices') is
# replaced by one of the front ends' own
if ! [ -s frontend.pem ] || ! openssl verify -CAfile frontend-ca.pem -purpose sslclient frontend.pem >/dev/null 2>&1; then
  issue_frontend frontend.pem web
fi
