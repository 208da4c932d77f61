#!/usr/bin/env python3
"""The demo's web server: the demo dashboard over HTTPS on localhost (the
agency host of the demo build), in HTTP/2 when python3-h2 is installed and
HTTP/1.1 otherwise, and, over plain HTTP on 127.0.0.1, a demo install
script. Pages report progress events to /demo-event, as the query of a GET
or the body of a POST; each is appended as a line to the --events file,
which scripts/demo watches. The demo dashboard is served under the
Content-Security-Policy that docs/page-api.md recommends to agencies, and
reports whatever that policy blocks as a "csp-violation" event; a page of
the benchmarks' own (--page) comes without it. The page's files come with
`no-store`, or with --cache the headers that let a browser keep them for
the next start: `files` keeps the scripts and styles for a year and has the
page itself asked for again each time (answered 304 when its ETag still
matches), `all` keeps the page for a day too, so that a start sends no
request for it at all."""
import argparse
import base64
import hashlib
import http.server
import json
import os
import signal
import ssl
import sys
import threading
import urllib.parse

try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
except ImportError:
    h2 = None

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "support"))
from harness import https_server  # noqa: E402
FILES = {
    "/dashboard": ("index.html", "text/html; charset=utf-8"),
    "/dashboard.js": ("dashboard.js", "text/javascript; charset=utf-8"),
    "/dashboard.css": ("dashboard.css", "text/css; charset=utf-8"),
}
# The policy docs/page-api.md gives agencies to start from, byte for byte
# (tests/demo checks that it is the same): the page's own files only, no
# inline script or style, no frames, plugins or foreign form targets.
CONTENT_SECURITY_POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "font-src 'self'; connect-src 'self'; form-action 'self'; base-uri 'none'; "
                           "frame-ancestors 'none'")
# Comes with the demo's settings in the first script of the page, before
# anything the policy could block: a violation found during parsing is
# reported too.
REPORT_VIOLATIONS = """document.addEventListener('securitypolicyviolation', (event) => {
  const what = 'csp-violation ' + event.effectiveDirective + ' ' + (event.blockedURI || '-');
  fetch('/demo-event?' + encodeURIComponent(what), { cache: 'no-store' }).catch(() => {});
});
"""
INSTALL_SCRIPT = """#!/bin/bash
# Demo install script: shows what an installation looks like, installs nothing.
echo "Kelvara VORT demo: tady by běžel instalační skript Claude Code."
for step in "Stahuji Claude Code…" "Ověřuji podpis…" "Nastavuji cestu…"; do
  sleep 0.7; echo "$step"
done
echo "Ukázka skončila: nic se neinstalovalo." >&2
"""


def responder(args, events_lock):
    """What the server answers, whichever HTTP version asked: a function of
    method, path and request body to (status, headers, body)."""
    config = "window.DEMO_CONFIG = " + json.dumps({
        "simulator": args.simulator, "autorun": args.autorun, "autorunDelayMs": 3000}) + ";\n" + REPORT_VIOLATIONS

    def reply(code, body=b"", kind="text/plain; charset=utf-8"):
        return code, [("content-type", kind), ("cache-control", "no-store")], body

    def cached(path, kind, content, request_headers):
        """The answer for one of the page's files under --cache."""
        tag = '"' + hashlib.sha256(content).hexdigest()[:16] + '"'
        if args.cache == "all" or path != "/dashboard":
            control = "max-age=86400" if path == "/dashboard" else "max-age=31536000, immutable"
        else:
            control = "no-cache"
        fields = [("content-type", kind), ("cache-control", control), ("etag", tag)]
        if request_headers.get("if-none-match") == tag:
            return 304, fields, b""
        return 200, fields, content

    def respond(method, target, body, request_headers=None):
        path, _, query = target.partition("?")
        if path == "/api/echo":
            return reply(200, body if method in ("POST", "PUT", "PATCH") else b'{"ok":true}', "application/json")
        if path == "/demo-event":
            event = body if method == "POST" else urllib.parse.unquote_to_bytes(query)
            if args.events:
                with events_lock, open(args.events, "a") as f:
                    f.write(event.decode(errors="replace").strip() + "\n")
            return reply(204)
        if method not in ("GET", "HEAD"):
            return reply(405)
        if path == "/demo-config.js":
            if args.cache != "none":
                return cached(path, "text/javascript; charset=utf-8", config.encode(), request_headers or {})
            return reply(200, config.encode(), "text/javascript; charset=utf-8")
        if path == "/install.sh":
            return reply(200, INSTALL_SCRIPT.encode())
        if path == "/":
            return 302, [("location", "/dashboard")], b""
        if path not in FILES:
            return reply(404, b"not found")
        name, kind = FILES[path]
        if path == "/dashboard" and args.page:
            name = args.page
        with open(os.path.join(HERE, name), "rb") as f:
            content = f.read()
        if args.cache != "none":
            code, fields, content = cached(path, kind, content, request_headers or {})
        else:
            code, fields, content = reply(200, content, kind)
        # The demo dashboard comes under the policy it recommends; a page of
        # the benchmarks' own (--page) as it is.
        if path == "/dashboard" and not args.page:
            fields.append(("content-security-policy", CONTENT_SECURITY_POLICY))
        return code, fields, content

    return respond


def length_field(status, content):
    # A 304's length would be that of the kept copy, which a cache could
    # take over; so it has none.
    return [] if status == 304 else [("content-length", str(len(content)))]


def serve_h2(sock, respond):
    """One HTTP/2 connection, until the browser closes it: every request is
    answered as soon as it is complete, the body as the flow-control windows
    allow."""
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    requests, unsent = {}, {}
    while True:
        data = sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                requests[event.stream_id] = (dict(event.headers), bytearray())
            elif isinstance(event, h2.events.DataReceived):
                if event.stream_id in requests:
                    requests[event.stream_id][1].extend(event.data)
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded) and event.stream_id in requests:
                headers, body = requests.pop(event.stream_id)
                status, fields, content = respond(headers[":method"], headers[":path"], bytes(body), headers)
                conn.send_headers(event.stream_id, [(":status", str(status))] + fields + length_field(status, content),
                                  end_stream=not content)
                if content:
                    unsent[event.stream_id] = content
            elif isinstance(event, h2.events.StreamReset):
                requests.pop(event.stream_id, None)
                unsent.pop(event.stream_id, None)
            elif isinstance(event, h2.events.ConnectionTerminated):
                sock.sendall(conn.data_to_send())
                return
        for stream, rest in list(unsent.items()):
            while rest:
                size = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size, len(rest))
                if size <= 0:
                    break
                conn.send_data(stream, rest[:size], end_stream=size == len(rest))
                rest = rest[size:]
            if rest:
                unsent[stream] = rest
            else:
                del unsent[stream]
        sock.sendall(conn.data_to_send())


def handler(respond):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # A buffered writer, flushed once a response is complete: unbuffered,
        # the status and header lines and the body leave as two TLS records,
        # and Nagle's algorithm holds the second until the browser's delayed
        # acknowledgement of the first, about 40 ms later, for every answer.
        wbufsize = 64 * 1024

        def log_message(self, *a):
            pass

        def handle(self):
            if isinstance(self.request, ssl.SSLSocket):
                try:
                    self.request.do_handshake()
                except (ssl.SSLError, OSError):
                    return
                if self.request.selected_alpn_protocol() == "h2":
                    try:
                        serve_h2(self.request, respond)
                    except (h2.exceptions.ProtocolError, ssl.SSLError, OSError):
                        pass
                    return
            super().handle()

        def answer(self, method, body=b""):
            status, fields, content = respond(method, self.path, body,
                                              {name.lower(): value for name, value in self.headers.items()})
            self.send_response(status)
            for name, value in fields + length_field(status, content):
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(content)

        def do_GET(self):
            if self.path == "/api/socket" and self.headers.get("upgrade", "").lower() == "websocket":
                self.echo_socket()
                return
            self.answer("GET")

        def echo_socket(self):
            """A WebSocket that echoes every message (HTTP/1.1, as browsers
            open one unless the server offers it over HTTP/2)."""
            accept = base64.b64encode(hashlib.sha1(self.headers["sec-websocket-key"].encode()
                                                   + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            self.send_response(101)
            self.send_header("upgrade", "websocket")
            self.send_header("connection", "Upgrade")
            self.send_header("sec-websocket-accept", accept.decode())
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            while True:
                head = self.rfile.read(2)
                if len(head) < 2:
                    return
                opcode, size = head[0] & 0x0F, head[1] & 0x7F
                if size == 126:
                    size = int.from_bytes(self.rfile.read(2), "big")
                elif size == 127:
                    size = int.from_bytes(self.rfile.read(8), "big")
                mask = self.rfile.read(4) if head[1] & 0x80 else bytes(4)
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(size)))
                if opcode == 0x9:  # ping
                    opcode = 0xA
                length = bytes([len(payload)]) if len(payload) < 126 else b"\x7e" + len(payload).to_bytes(2, "big")
                self.wfile.write(bytes([0x80 | opcode]) + length + payload)
                self.wfile.flush()
                if opcode == 0x8:  # close, answered with the same
                    return

        def do_POST(self):
            length = int(self.headers.get("content-length", "0"))
            self.answer(self.command, self.rfile.read(length))

        do_PUT = do_PATCH = do_DELETE = do_POST

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--events")
    parser.add_argument("--simulator", action="store_true")
    parser.add_argument("--autorun", action="store_true")
    parser.add_argument("--http1", action="store_true", help="HTTP/1.1 only, as a host without HTTP/2")
    parser.add_argument("--page", help="a file to serve as /dashboard instead of the demo dashboard")
    parser.add_argument("--cache", choices=("none", "files", "all"), default="none",
                        help="cache headers for the page's files (default: none, no-store)")
    args = parser.parse_args()

    Handler = handler(responder(args, threading.Lock()))
    # HTTP/2 where Debian's python3-h2 is there, as a dashboard host would
    # serve it: the page's files then share one connection.
    context = https_server.tls_context(args.cert, args.key,
                                       ["h2", "http/1.1"] if h2 and not args.http1 else ["http/1.1"])
    https_server.serve(https_server.listen(Handler, args.port, context)
                       + https_server.listen(Handler, args.http_port, hosts=("127.0.0.1",)))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
