#!/usr/bin/env python3
"""The demo's web server: the demo dashboard over HTTPS on localhost (the
agency host of the demo build) and, over plain HTTP on 127.0.0.1, a demo
install script. Pages POST progress events to /demo-event; each is appended
as a line to the --events file, which scripts/demo watches."""
import argparse
import http.server
import json
import os
import socket
import ssl
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = {
    "/dashboard": ("index.html", "text/html; charset=utf-8"),
    "/dashboard.js": ("dashboard.js", "text/javascript; charset=utf-8"),
    "/dashboard.css": ("dashboard.css", "text/css; charset=utf-8"),
}
INSTALL_SCRIPT = """#!/bin/bash
# Demo install script: shows what an installation looks like, installs nothing.
echo "Kelvara VORT demo: tady by běžel instalační skript Claude Code."
for step in "Stahuji Claude Code…" "Ověřuji podpis…" "Nastavuji cestu…"; do
  sleep 0.7; echo "$step"
done
echo "Ukázka skončila: nic se neinstalovalo." >&2
"""


def handler(args, events_lock):
    config = "window.DEMO_CONFIG = " + json.dumps({
        "simulator": args.simulator, "autorun": args.autorun, "autorunDelayMs": 3000}) + ";\n"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, code, body=b"", kind="text/plain; charset=utf-8"):
            self.send_response(code)
            self.send_header("content-type", kind)
            self.send_header("cache-control", "no-store")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/demo-config.js":
                return self.reply(200, config.encode(), "text/javascript; charset=utf-8")
            if path == "/install.sh":
                return self.reply(200, INSTALL_SCRIPT.encode())
            if path == "/":
                self.send_response(302)
                self.send_header("location", "/dashboard")
                self.send_header("content-length", "0")
                return self.end_headers()
            if path not in FILES:
                return self.reply(404, b"not found")
            name, kind = FILES[path]
            with open(os.path.join(HERE, name), "rb") as f:
                self.reply(200, f.read(), kind)

        def do_POST(self):
            length = int(self.headers.get("content-length", "0"))
            text = self.rfile.read(length).decode(errors="replace").strip()
            self.reply(204)
            if self.path == "/demo-event" and args.events:
                with events_lock, open(args.events, "a") as f:
                    f.write(text + "\n")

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
    args = parser.parse_args()

    Handler = handler(args, threading.Lock())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    class V4(http.server.ThreadingHTTPServer):
        allow_reuse_address = True
        daemon_threads = True

    class V6(V4):
        address_family = socket.AF_INET6

    servers = [V4(("127.0.0.1", args.port), Handler)]
    try:
        servers.append(V6(("::1", args.port), Handler))
    except OSError:
        pass  # no IPv6 loopback: localhost is 127.0.0.1 only
    for server in servers:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    servers.append(V4(("127.0.0.1", args.http_port), Handler))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
