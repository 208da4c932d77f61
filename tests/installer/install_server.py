#!/usr/bin/python3
"""A loopback HTTPS server for installer tests.

Usage: install_server.py ROOT CERT KEY PORT

Serves the files of ROOT over HTTPS on 127.0.0.1:PORT. When ROOT holds a file
"redirect-to-http", every request is answered with a redirect to the same path
on a plain-HTTP listener (an ephemeral port) that serves ROOT too. Prints
"ready" on standard output once both listeners accept connections, and runs
until its standard input ends.
"""

import functools
import http.server
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from harness import https_server  # noqa: E402


class Handler(http.server.SimpleHTTPRequestHandler):
    http_port = 0

    def do_GET(self):
        if self.server.secure and os.path.exists(os.path.join(self.directory, "redirect-to-http")):
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{Handler.http_port}{self.path}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    root, cert, key, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    handler = functools.partial(Handler, directory=root)
    # The port is fixed by the build; a test of another build tree may still
    # hold it for a moment.
    secure = https_server.listen(handler, port, https_server.tls_context(cert, key), hosts=("127.0.0.1",),
                                 busy_timeout=60)
    plain = https_server.listen(handler, 0, hosts=("127.0.0.1",))
    for server in secure:
        server.secure = True
    for server in plain:
        server.secure = False
    Handler.http_port = plain[0].server_address[1]
    https_server.serve(secure + plain)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
