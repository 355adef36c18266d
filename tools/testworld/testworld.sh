#!/usr/bin/env bash
# A private network for tests: its own host address, host name, name servers and FTP server.
#
#   testworld.sh start DIR [options]     make the world whose state lives in DIR (an empty or new
#                                        directory) and write DIR/env
#   testworld.sh exec DIR [--resolv-conf FILE] CMD...
#                                        run CMD inside the world (its network, host name,
#                                        resolv.conf and hosts file; FILE replaces resolv.conf)
#   testworld.sh stop DIR                stop every process of the world, remove it; safe to repeat
#
# Options of start:
#   --address A/P          the test address on the world's dummy interface (10.200.0.2/24)
#   --hostname NAME        the world's host name (a.b.c.d), in its hosts file with the test address
#   --dns-records FILE     dnsmasq lines (host-record=, ptr-record=, srv-host=, txt-record=) to serve
#   --download-root PATH   home of the FTP user (DIR/download, created)
#   --ftp-user NAME        the FTP user (vorndl); its password is random, in DIR/ftp-password (0600)
#   --relay-port PORT      relay 127.0.0.1:PORT of the world to 127.0.0.1:PORT outside (repeatable)
#   --pg PGDIR             relay the port of the private PostgreSQL server of scripts/pg.sh PGDIR
#   --owner PID            stop the world by itself once process PID has gone
#
# DIR/env (shell-sourceable) names: TESTWORLD_DIR, _NETNS (a name unique to DIR, also in
# "ip netns"), _NETNS_FILE, _INTERFACE, _ADDRESS, _PREFIX, _HOSTNAME, _DNS_SERVER,
# _SILENT_DNS_SERVER, _SILENT_RESOLV_CONF, _DNS_LOG, _SILENT_DNS_LOG, _FTP_HOST, _FTP_PORT, _FTP_USER,
# _FTP_PASSWORD_FILE, _DOWNLOAD_ROOT, _FTP_LOG (logins and retrievals), _FTP_SERVER_LOG,
# _RELAY_PORTS, _HOLDER_PID.
#
# The world is a network, mount and UTS namespace kept by one holder process; its interface is a
# dummy (a veth pair on kernels without the dummy driver). Its resolv.conf and
# hosts file are bind mounts inside its private mount namespace: the machine's /etc is never changed.
# dnsmasq answers only from DIR's tables (names it does not hold are NXDOMAIN, nothing is forwarded);
# the silent name server reads queries and never answers. The world's loopback is its own, so
# programs inside reach a server that listens on the outer 127.0.0.1 (the test's PostgreSQL server)
# through a relay of that port: an odbc.ini naming 127.0.0.1 and the port works unchanged inside.
# Unix sockets are shared through the file system as well. Needs root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/testworld.sh
servers=$here/testworld_servers.py
python=/usr/bin/python3
iface=vw0

die() { echo "testworld.sh: $*" >&2; exit 1; }
usage() { sed -n '2,21p' "$self" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 2 ] || usage
cmd=$1 dir=$2
shift 2
[ "$(id -u)" -eq 0 ] || die "needs root"

if [ ! -d "$dir" ]; then
  case $cmd in
    start) mkdir -p "$dir" ;;
    stop) exit 0 ;;
    *) die "$dir does not exist" ;;
  esac
fi
dir=$(cd "$dir" && pwd)
netns=vornw-$(printf '%s' "$dir" | sha256sum | cut -c1-12)
piddir=$dir/pids

# Process records hold the pid and its start time, so a stop never signals a reused pid.
start_time() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null || true; }
record_pid() { echo "$2 $(start_time "$2")" >"$piddir/$1"; }
recorded_pid() {
  local pid stime
  [ -f "$piddir/$1" ] || return 1
  read -r pid stime <"$piddir/$1" || return 1
  [ -n "$pid" ] && [ "$(start_time "$pid")" = "$stime" ] || return 1
  echo "$pid"
}
holder_pid() { recorded_pid holder; }

in_world() {
  local h
  h=$(holder_pid) || die "the world of $dir does not run"
  nsenter -t "$h" --net --mount --uts --wd="$PWD" -- "$@"
}

# Waits up to 10 s for a command to succeed.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  die "$what did not come up"
}

# Whether process PID has left the network namespace of this script.
own_namespace() { [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/$$/ns/net)" ]; }

listening() { in_world ss -Hln "$1" "( sport = :$2 )" | grep -q .; }

# Starts CMD detached inside the world (stdio to LOG) and records it under NAME.
spawn_in_world() {
  local name=$1 log=$2; shift 2
  local h
  h=$(holder_pid)
  setsid nsenter -t "$h" --net --mount --uts --wd=/ -- "$@" </dev/null >>"$log" 2>&1 &
  record_pid "$name" $!
}

do_stop() {
  [ -d "$piddir" ] || { ip netns delete "$netns" 2>/dev/null || true; return 0; }
  local pids=() name pid
  for name in watchdog relay ftp silent-dns dnsmasq holder; do
    pid=$(recorded_pid "$name") || continue
    [ "$pid" = "$$" ] || pids+=("$pid")
  done
  # Whatever else runs in the world was started there by a test: it goes too.
  if [ -e "/run/netns/$netns" ]; then
    for pid in $(ip netns pids "$netns" 2>/dev/null); do pids+=("$pid"); done
  fi
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 1 50); do
      local alive=0
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [ $alive -eq 0 ] && break
      sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  ip netns delete "$netns" 2>/dev/null || true
  rm -rf "$piddir"
}

write_world_files() {
  mkdir -p "$dir/etc" "$dir/log" "$download_root"
  cat >"$dir/etc/hosts" <<EOF
127.0.0.1	localhost
$address	$hostname ${hostname%%.*}
EOF
  printf 'nameserver %s\noptions timeout:1 attempts:2\n' "$dns_addr" >"$dir/etc/resolv.conf"
  # The resolver's own time-out and attempts, so a program's settings show.
  printf 'nameserver %s\n' "$silent_addr" >"$dir/etc/resolv-silent.conf"
  {
    echo "# the world's own name and address, then the test's records"
    echo "host-record=$hostname,$address"
    [ -z "$records" ] || cat "$records"
  } >"$dir/etc/dns-records.conf"
  cat >"$dir/etc/dnsmasq.conf" <<EOF
listen-address=$dns_addr
bind-interfaces
port=53
user=root
no-resolv
no-hosts
no-poll
local=/#/
cache-size=0
log-queries
log-facility=$dir/log/dns.log
conf-file=$dir/etc/dns-records.conf
EOF
  : >"$dir/log/ftp.log"
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$dir/ftp-password")
  chmod 0600 "$dir/ftp-password"
}

write_env() {
  local q
  {
    for q in DIR:"$dir" NETNS:"$netns" NETNS_FILE:"/run/netns/$netns" INTERFACE:"$iface" \
             ADDRESS:"$address" PREFIX:"$prefix" HOSTNAME:"$hostname" DNS_SERVER:"$dns_addr" \
             SILENT_DNS_SERVER:"$silent_addr" SILENT_RESOLV_CONF:"$dir/etc/resolv-silent.conf" \
             DNS_LOG:"$dir/log/dns.log" SILENT_DNS_LOG:"$dir/log/silent-dns.log" \
             FTP_HOST:"$address" FTP_PORT:21 FTP_USER:"$ftp_user" \
             FTP_PASSWORD_FILE:"$dir/ftp-password" DOWNLOAD_ROOT:"$download_root" \
             FTP_LOG:"$dir/log/ftp.log" FTP_SERVER_LOG:"$dir/log/ftp-server.log" \
             RELAY_PORTS:"${relay_ports[*]}" HOLDER_PID:"$(holder_pid)"; do
      printf "TESTWORLD_%s=%q\n" "${q%%:*}" "${q#*:}"
    done
  } >"$dir/env.new"
  mv -f "$dir/env.new" "$dir/env"
}

do_start() {
  local cidr=10.200.0.2/24 hostname=a.b.c.d records="" download_root=$dir/download ftp_user=vorndl
  local owner="" relay_ports=()
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
      --address) cidr=$2 ;;
      --hostname) hostname=$2 ;;
      --dns-records) records=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
      --download-root) download_root=$2 ;;
      --ftp-user) ftp_user=$2 ;;
      --relay-port) relay_ports+=("$2") ;;
      --pg) [ -s "$2/port" ] || die "no PostgreSQL server in $2"; relay_ports+=("$(cat "$2/port")") ;;
      --owner) owner=$2 ;;
      *) usage ;;
    esac
    shift 2
  done
  case $cidr in */*) ;; *) cidr=$cidr/24 ;; esac
  local address=${cidr%/*} prefix=${cidr#*/}
  local net=${address%.*}
  local dns_addr=$net.53 silent_addr=$net.54
  [ "$address" != "$dns_addr" ] && [ "$address" != "$silent_addr" ] || die "$address is taken by the name servers"
  [ -z "$records" ] || [ -f "$records" ] || die "no file $records"
  mkdir -p "$download_root"
  download_root=$(cd "$download_root" && pwd)

  if holder_pid >/dev/null; then die "the world of $dir runs already"; fi
  # The world's files cover the machine's inside its own mount namespace; there must be one to cover.
  [ -e /etc/resolv.conf ] && [ -e /etc/hosts ] || die "the world needs an /etc/resolv.conf and /etc/hosts to cover"
  do_stop
  mkdir -p "$piddir"
  trap 'do_stop' EXIT
  write_world_files

  setsid unshare --net --mount --uts --propagation private sleep infinity </dev/null >/dev/null 2>&1 &
  record_pid holder $!
  local h=$!
  wait_for "the namespaces" own_namespace "$h"
  ip netns attach "$netns" "$h"
  in_world hostname "$hostname"
  in_world mount --bind "$dir/etc/hosts" /etc/hosts
  in_world mount --bind "$dir/etc/resolv.conf" /etc/resolv.conf
  in_world ip link set lo up
  # A dummy interface, or where the kernel has no dummy driver a veth pair whose other end
  # stays inside the world without an address.
  if ! in_world ip link add "$iface" type dummy 2>/dev/null; then
    in_world ip link add "$iface" type veth peer name "${iface}p"
    in_world ip link set "${iface}p" up
  fi
  in_world ip link set "$iface" multicast on up
  in_world ip addr add "$cidr" dev "$iface"
  in_world ip addr add "$dns_addr/32" dev "$iface"
  in_world ip addr add "$silent_addr/32" dev "$iface"
  # Multicast (SLP's 239.255.255.253 among it) leaves through the dummy interface.
  in_world ip route add 224.0.0.0/4 dev "$iface"

  spawn_in_world dnsmasq "$dir/log/dnsmasq.out" dnsmasq --keep-in-foreground --conf-file="$dir/etc/dnsmasq.conf"
  spawn_in_world silent-dns "$dir/log/silent-dns.out" "$python" "$servers" silent-dns "$silent_addr" \
    "$dir/log/silent-dns.log"
  spawn_in_world ftp "$dir/log/ftp-server.log" "$python" "$servers" ftp "$address" 21 "$download_root" \
    "$ftp_user" "$dir/ftp-password" "$dir/log/ftp.log"
  if [ ${#relay_ports[@]} -gt 0 ]; then
    setsid "$python" "$servers" relay "/run/netns/$netns" "${relay_ports[@]}" </dev/null \
      >>"$dir/log/relay.out" 2>&1 &
    record_pid relay $!
  fi

  wait_for dnsmasq listening -u 53
  wait_for "the silent name server" grep -q READY "$dir/log/silent-dns.log"
  wait_for "the FTP server" grep -q READY "$dir/log/ftp.log"
  local p
  for p in "${relay_ports[@]}"; do wait_for "the relay of port $p" listening -t "$p"; done

  if [ -n "$owner" ]; then
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$2" stop "$3"' \
      watchdog "$owner" "$self" "$dir" </dev/null >/dev/null 2>&1 &
    record_pid watchdog $!
  fi
  write_env
  trap - EXIT
}

do_exec() {
  local resolv=""
  if [ "${1:-}" = --resolv-conf ]; then
    [ $# -ge 2 ] || usage
    resolv=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    shift 2
  fi
  [ $# -ge 1 ] || usage
  local h
  h=$(holder_pid) || die "the world of $dir does not run"
  # exec: the caller's pid becomes the command's, so it can be signalled and waited for.
  if [ -n "$resolv" ]; then
    # A mount namespace of the command's own, so the other resolv.conf is seen by it alone.
    exec nsenter -t "$h" --net --mount --uts --wd="$PWD" -- unshare --mount --propagation private -- \
      sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' sh "$resolv" "$@"
  fi
  exec nsenter -t "$h" --net --mount --uts --wd="$PWD" -- "$@"
}

case $cmd in
  start) do_start "$@" ;;
  exec) do_exec "$@" ;;
  stop) do_stop ;;
  *) usage ;;
esac
