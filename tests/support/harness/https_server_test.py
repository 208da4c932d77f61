"""listen() takes every loopback address or fails: a port busy on ::1 is
retried and then refused like one busy on 127.0.0.1, never left out."""

import http.server
import socket
import unittest

from harness import https_server


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class Listen(unittest.TestCase):
    def test_ABusyPortFailsOnEitherAddress(self):
        hosts = ["127.0.0.1"] + (["::1"] if ipv6_loopback() else [])
        for busy in hosts:
            with self.subTest(busy=busy), socket.socket(socket.AF_INET6 if ":" in busy else socket.AF_INET) as holder:
                holder.bind((busy, 0))
                holder.listen()
                port = holder.getsockname()[1]
                with self.assertRaisesRegex(RuntimeError, f"port {port} on {busy} is busy"):
                    https_server.listen(http.server.BaseHTTPRequestHandler, port, busy_timeout=0.3)

    def test_EveryLoopbackAddressOnOnePort(self):
        servers = https_server.listen(http.server.BaseHTTPRequestHandler, 0)
        try:
            addresses = [server.server_address[:2] for server in servers]
            port = addresses[0][1]
            expected = [("127.0.0.1", port)] + ([("::1", port)] if ipv6_loopback() else [])
            self.assertEqual(addresses, expected)
        finally:
            for server in servers:
                server.server_close()


if __name__ == "__main__":
    unittest.main()
