#!/bin/sh
# Makes local TLS material for the device interface library in directory $1
# when none is there yet:
#   ca.pem, ca.key          an authority (the devices' certificates must be issued by it)
#   library.pem             the library's certificate followed by its private key
#   device.pem              a device certificate issued by the authority, with its key
#   service.pem             the vorncore service's certificate (names localhost, 127.0.0.1
#                           and ::1) with its key, for the section "VORNCI Manager"
#   frontend.pem            a client certificate for a web front end, with its key
# The same authority checks the front end's certificate (soapcl.cacert_file_path: ca.pem).
# Keys are unencrypted and readable by their owner only.  Nothing here is ever committed.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -s ca.pem ] && [ -s library.pem ] && [ -s device.pem ] && [ -s service.pem ] && [ -s frontend.pem ] && exit 0
umask 077
days=${VORN_CERT_DAYS:-825}
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -out ca.pem -days "$days" -subj "/CN=vorn local CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
for leaf in library device service frontend; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$leaf.key" 2>/dev/null
  openssl req -new -key "$leaf.key" -subj "/CN=vorn $leaf" -out "$leaf.csr" 2>/dev/null
  # devices are reached by address: no names in the certificates
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' > "$leaf.ext"
  # the service is reached on this machine by a front end that may check its name
  [ "$leaf" = service ] && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n' >> "$leaf.ext"
  openssl x509 -req -in "$leaf.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile "$leaf.ext" -out "$leaf.crt" 2>/dev/null
  cat "$leaf.crt" "$leaf.key" > "$leaf.pem"
  rm -f "$leaf.csr" "$leaf.ext" "$leaf.crt" "$leaf.key"
done
rm -f ca.srl
chmod 600 ./*.pem ca.key
chmod 644 ca.pem
