"""The loopback HTTPS server of the window tests, the installer tests and the
demo: an http.server handler class served over TLS with the caller's
certificate, one listener per loopback address, each in a daemon thread.

    servers = https_server.listen(Handler, port, tls_context(cert, key))
    https_server.serve(servers)
    ...
    https_server.stop(servers)
"""

import errno
import http.server
import socket
import ssl
import threading
import time

# localhost may resolve to either address: a page must reach the same server.
LOOPBACK = ("127.0.0.1", "::1")
# What binding ::1 meets where there is no IPv6 loopback.
NO_IPV6_LOOPBACK = (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT)


class _Server4(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


class _Server6(_Server4):
    address_family = socket.AF_INET6


def tls_context(cert, key, alpn=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if alpn:
        context.set_alpn_protocols(alpn)
    return context


def listen(handler, port, context=None, hosts=LOOPBACK, busy_timeout=0):
    """Listeners for `handler` on `port` of each of `hosts`, not yet
    serving; over TLS when a context is given. Port 0 gives a free port, the
    first listener's. ::1 is left out where the machine has no IPv6 loopback.
    A busy port (a test of another build tree may hold it for a moment), on
    either address, is tried again for `busy_timeout` seconds before this
    fails: left out, a page that finds localhost at ::1 would talk to that
    other tree's server."""
    servers = []
    for host in hosts:
        cls = _Server6 if ":" in host else _Server4
        deadline = time.monotonic() + busy_timeout
        while True:
            try:
                server = cls((host, port), handler)
                break
            except OSError as error:
                if cls is _Server6 and error.errno in NO_IPV6_LOOPBACK:
                    server = None
                    break
                if time.monotonic() >= deadline:
                    for started in servers:
                        started.server_close()
                    raise RuntimeError(f"port {port} on {host} is busy: {error}")
                time.sleep(0.2)
        if server is None:
            continue
        if context:
            # The handshake happens in the handler's thread, not in accept():
            # one slow client does not hold up the others.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(server)
        port = port or server.server_address[1]
    return servers


def serve(servers):
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A handler that keeps its connections open, as a web view does
    (HTTP/1.1), and logs nothing; reply() sends one whole answer that
    nothing may keep in a cache."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", kind="text/plain"):
        self.send_response(code)
        self.send_header("content-type", kind)
        self.send_header("cache-control", "no-store")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def stop(servers):
    for server in servers:
        server.shutdown()
        server.server_close()
