#!/usr/bin/env python3
"""The demo server (demo/server.py), which the README's main command and the
window benchmark run: the dashboard's files in HTTP/2 and in HTTP/1.1 over
TLS, the page's progress events by GET and by POST into the events file, the
API echo for every method and its WebSocket, the cache headers of --cache,
and the install script over plain HTTP.

Run with Debian's interpreter, for which scripts/setup installs python3-h2."""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port_pair():
    for _ in range(50):
        with socket.socket() as a:
            a.bind(("127.0.0.1", 0))
            port = a.getsockname()[1]
        try:
            with socket.socket() as b:
                b.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    raise RuntimeError("no two free ports")


def start_server(d, *extra):
    """demo/server.py with the certificate in `d`, serving; its port."""
    port = free_port_pair()
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "demo/server.py"),
                               "--port", str(port), "--http-port", str(port + 1),
                               "--cert", f"{d}/cert.pem", "--key", f"{d}/key.pem", *extra])
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port + 1), timeout=1).close()
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, port
        except OSError:
            if time.monotonic() > deadline or server.poll() is not None:
                server.kill()
                server.wait()
                raise
            time.sleep(0.1)


def headers(out):
    """The header fields of a response that curl printed with -D -."""
    fields = {}
    for line in out.splitlines():
        name, colon, value = line.partition(":")
        if colon and not name.startswith(("HTTP/", " ")):
            fields[name.strip().lower()] = value.strip()
    return fields


class DemoServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", f"{d}/key.pem", "-out", f"{d}/cert.pem"],
                       check=True, capture_output=True)
        cls.events = f"{d}/events"
        cls.server, cls.port = start_server(d, "--events", cls.events)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.dir.cleanup()

    def curl(self, *args):
        """Status line fields and body of one or more requests."""
        out = subprocess.run(["curl", "-sS", "--max-time", "20", "--cacert", f"{self.dir.name}/cert.pem",
                              "-w", "\n%{http_version} %{http_code}\n", *args],
                             check=True, capture_output=True).stdout.decode()
        return out

    def test_dashboard_files_in_both_versions(self):
        with open(os.path.join(ROOT, "demo/dashboard.js"), encoding="utf-8") as f:
            script = f.read()
        url = f"https://localhost:{self.port}"
        for version, flag in (("2", "--http2"), ("1.1", "--http1.1")):
            with self.subTest(version):
                # Several requests on one connection, as a page makes them.
                out = self.curl(flag, f"{url}/dashboard.js", f"{url}/dashboard", f"{url}/nothing-here")
                self.assertTrue(out.startswith(script + f"\n{version} 200\n"), out[-200:])
                self.assertIn(f"</html>\n\n{version} 200\n", out)
                self.assertTrue(out.endswith(f"not found\n{version} 404\n"), out[-200:])

    def test_dashboard_under_the_documented_policy(self):
        # The header that docs/page-api.md gives agencies to start from, on
        # the page in either HTTP version; the files it loads need none.
        with open(os.path.join(ROOT, "docs/page-api.md"), encoding="utf-8") as f:
            reference = f.read()
        url = f"https://localhost:{self.port}"
        for version, flag in (("2", "--http2"), ("1.1", "--http1.1")):
            with self.subTest(version):
                for path, count in (("/dashboard", 1), ("/dashboard.js", 0)):
                    head = self.curl(flag, "-D", "-", "-o", "/dev/null", url + path)
                    policies = [line.split(":", 1)[1].strip() for line in head.splitlines()
                                if line.lower().startswith("content-security-policy:")]
                    self.assertEqual(len(policies), count, head)
                    for policy in policies:
                        self.assertIn(f"\n  Content-Security-Policy: {policy}\n", reference)

    def test_events_by_get_and_by_post(self):
        url = f"https://localhost:{self.port}/demo-event"
        self.curl("--http2", f"{url}?dashboard-loaded")
        self.curl("--http1.1", f"{url}?run%20finished")
        self.curl("--http2", "--data-binary", "load", url)
        with open(self.events, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n"), ["dashboard-loaded", "run finished", "load", ""])

    def test_api_echo_in_both_versions(self):
        url = f"https://localhost:{self.port}/api/echo"
        for version, flag in (("2", "--http2"), ("1.1", "--http1.1")):
            with self.subTest(version):
                self.assertEqual(self.curl(flag, url), f'{{"ok":true}}\n{version} 200\n')
                for method in ("POST", "PUT", "PATCH"):
                    out = self.curl(flag, "-X", method, "-H", "content-type: application/json",
                                    "--data-binary", '{"seq":1}', url)
                    self.assertEqual(out, f'{{"seq":1}}\n{version} 200\n', method)
                self.assertEqual(self.curl(flag, "-X", "DELETE", url), f'{{"ok":true}}\n{version} 200\n')

    def test_cache_headers(self):
        # What the window benchmark's second start keeps: without --cache
        # nothing; with `files` the scripts and styles for a year and the
        # page itself asked again, 304 while its ETag matches; with `all`
        # the page for a day too. API answers are never kept.
        expected = {"none": ("no-store", "no-store"), "files": ("no-cache", "max-age=31536000, immutable"),
                    "all": ("max-age=86400", "max-age=31536000, immutable")}
        for mode, (page, script) in expected.items():
            server, port = start_server(self.dir.name, "--cache", mode) if mode != "none" else (None, self.port)
            try:
                url = f"https://localhost:{port}"
                for version, flag in (("2", "--http2"), ("1.1", "--http1.1")):
                    with self.subTest(mode=mode, version=version):
                        for path, control in (("/dashboard", page), ("/dashboard.js", script),
                                              ("/demo-config.js", script), ("/api/echo", "no-store")):
                            head = headers(self.curl(flag, "-D", "-", "-o", "/dev/null", url + path))
                            self.assertEqual(head["cache-control"], control, path)
                            if mode == "none" or path == "/api/echo":
                                self.assertNotIn("etag", head, path)
                                continue
                            again = self.curl(flag, "-D", "-", "-H", f"if-none-match: {head['etag']}", url + path)
                            self.assertTrue(again.endswith(f"\r\n\r\n\n{version} 304\n"), again)
                            self.assertNotIn("content-length", headers(again), path)
                            changed = self.curl(flag, "-o", "/dev/null", "-H", 'if-none-match: "other"', url + path)
                            self.assertEqual(changed, f"\n{version} 200\n")
            finally:
                if server:
                    server.terminate()
                    server.wait()

    def test_websocket_echo(self):
        context = ssl.create_default_context(cafile=f"{self.dir.name}/cert.pem")
        with socket.create_connection(("localhost", self.port)) as raw, \
                context.wrap_socket(raw, server_hostname="localhost") as sock:
            sock.sendall(b"GET /api/socket HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         b"Sec-WebSocket-Version: 13\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                head += sock.recv(1)
            self.assertTrue(head.startswith(b"HTTP/1.1 101 "), head)
            # The accept value of the handshake's example key (RFC 6455, 1.3).
            self.assertIn(b"\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", head)
            text = "Přehled úkolů".encode()
            mask = b"\x01\x02\x03\x04"
            sock.sendall(bytes([0x81, 0x80 | len(text)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text)))
            echo = b""
            while len(echo) < 2 + len(text):
                echo += sock.recv(64)
            self.assertEqual(echo, bytes([0x81, len(text)]) + text)

    def test_install_script_over_plain_http(self):
        out = self.curl(f"http://127.0.0.1:{self.port + 1}/install.sh")
        self.assertTrue(out.startswith("#!/bin/bash\n"))
        self.assertTrue(out.endswith("\n1.1 200\n"))


if __name__ == "__main__":
    unittest.main()
