# An FTP server for one test: one read-only user whose home is the given directory, on 127.0.0.1 at a
# free port, which it prints as its first line; logins and transfers go to the log file.
# Arguments: home directory, user name, file holding the password, log file.
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

home, user, password_file, log_file = sys.argv[1:5]
with open(password_file) as f:
    password = f.read().strip()
logging.basicConfig(filename=log_file, level=logging.INFO)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
