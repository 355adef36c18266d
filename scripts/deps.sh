#!/usr/bin/env bash
# Installs the Debian packages the build, the daemon and the tests need,
# only those that are missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
      gsoap libgsoap-dev libssl-dev openssl
      unixodbc unixodbc-dev odbc-postgresql postgresql postgresql-contrib
      tmux iproute2 procps util-linux dnsmasq-base python3 python3-pyftpdlib)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm for the front-end client test of the vorncore service; any installation will do
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
