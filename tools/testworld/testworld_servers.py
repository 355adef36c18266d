"""Servers of the test world, run with Debian's /usr/bin/python3.

    testworld_servers.py ftp ADDRESS PORT ROOT USER PASSWORD_FILE LOG
        an FTP server with one read-only user whose home is ROOT; logins,
        failed logins and retrievals go to LOG, one line each
    testworld_servers.py silent-dns ADDRESS LOG
        a name server that reads every query on UDP and TCP port 53 and
        never answers (time-out cases); each query is counted in LOG
    testworld_servers.py relay NETNS_FILE PORT...
        for each PORT, listens on 127.0.0.1:PORT inside the network
        namespace NETNS_FILE and relays each connection to 127.0.0.1:PORT
        of the namespace this process was started in (the test's
        PostgreSQL server listens there)

Each server runs in the foreground until SIGTERM.
"""

import ctypes
import os
import selectors
import signal
import socket
import sys
import threading
import time


def log_line(path, text):
    with open(path, "a", encoding="utf-8") as log:
        log.write("%s %s\n" % (time.strftime("%Y-%m-%dT%H:%M:%S"), text))


def run_ftp(address, port, root, user, password_file, log):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    with open(password_file, encoding="utf-8") as f:
        password = f.read().strip()
    authorizer = DummyAuthorizer()
    # e: change directory, l: list, r: retrieve; nothing that writes.
    authorizer.add_user(user, password, root, perm="elr")

    class Handler(FTPHandler):
        def on_login(self, username):
            log_line(log, "LOGIN %s %s" % (username, self.remote_ip))

        def on_login_failed(self, username, password):
            log_line(log, "LOGIN-FAILED %s %s" % (username, self.remote_ip))

        def on_file_sent(self, file):
            log_line(log, "RETR %s %s %s" % (self.username, self.remote_ip, file))

        def on_incomplete_file_sent(self, file):
            log_line(log, "RETR-INCOMPLETE %s %s %s" % (self.username, self.remote_ip, file))

    Handler.authorizer = authorizer
    Handler.banner = "test world FTP server"
    Handler.passive_ports = range(30000, 30100)
    server = FTPServer((address, port), Handler)
    log_line(log, "READY %s:%d" % (address, port))
    server.serve_forever(handle_exit=False)


def run_silent_dns(address, log):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind((address, 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, 53))
    tcp.listen(16)
    held = []
    sel = selectors.DefaultSelector()
    sel.register(udp, selectors.EVENT_READ)
    sel.register(tcp, selectors.EVENT_READ)
    log_line(log, "READY %s:53" % address)
    while True:
        for key, _ in sel.select():
            if key.fileobj is udp:
                data, peer = udp.recvfrom(65535)
                log_line(log, "QUERY udp %s %d bytes" % (peer[0], len(data)))
            else:
                conn, peer = tcp.accept()
                held.append(conn)  # kept open and never answered
                log_line(log, "QUERY tcp %s" % peer[0])


CLONE_NEWNET = 0x40000000


def setns(fd):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay_connection(conn, port):
    # Sockets keep the namespace they were made in: this thread has not
    # entered the world, so the connection goes out to the outer loopback.
    try:
        out = socket.create_connection(("127.0.0.1", port))
    except OSError:
        conn.close()
        return
    t = threading.Thread(target=pump, args=(out, conn), daemon=True)
    t.start()
    pump(conn, out)
    t.join()
    conn.close()
    out.close()


def run_relay(netns_file, ports):
    # Listening sockets are made inside the world, then this thread goes back.
    outer = os.open("/proc/self/ns/net", os.O_RDONLY)
    inner = os.open(netns_file, os.O_RDONLY)
    setns(inner)
    listeners = []
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(64)
        listeners.append((s, port))
    setns(outer)
    os.close(inner)
    os.close(outer)
    sel = selectors.DefaultSelector()
    for s, port in listeners:
        sel.register(s, selectors.EVENT_READ, port)
    while True:
        for key, _ in sel.select():
            conn, _ = key.fileobj.accept()
            threading.Thread(target=relay_connection, args=(conn, key.data), daemon=True).start()


def main(argv):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if len(argv) == 8 and argv[1] == "ftp":
        run_ftp(argv[2], int(argv[3]), argv[4], argv[5], argv[6], argv[7])
    elif len(argv) == 4 and argv[1] == "silent-dns":
        run_silent_dns(argv[2], argv[3])
    elif len(argv) >= 4 and argv[1] == "relay":
        run_relay(argv[2], [int(p) for p in argv[3:]])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
