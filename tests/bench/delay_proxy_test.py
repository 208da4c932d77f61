#!/usr/bin/env python3
"""bench/delay_proxy.py, the slow line of the window benchmarks: a new
connection's first bytes arrive a whole round trip late plus half of one,
each later chunk half a round trip late each way, chunks in flight are not
held up by each other, and the log counts every connection and tells a TLS
ClientHello and a resumption from other bytes.

The delays are checked from below exactly (the proxy must never be faster
than the line it stands for) and from above generously: the machine is
shared and may be slow."""
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RTT = 0.2  # seconds
SLACK = 0.005  # the event loop's timers may fire a few milliseconds early


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class EchoServer:
    """Answers every chunk it reads with the same bytes, on each connection."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.echo, args=(conn,), daemon=True).start()

    @staticmethod
    def echo(conn):
        with conn:
            while data := conn.recv(65536):
                conn.sendall(data)


def client_hello(session=None):
    """The first bytes a TLS client sends, offering `session` when given."""
    context = ssl.create_default_context()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost", session=session)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


class DelayProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.log = os.path.join(cls.dir.name, "connections")
        cls.echo = EchoServer()
        cls.port = free_port()
        cls.proxy = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench/delay_proxy.py"),
                                      "--listen", str(cls.port), "--to", str(cls.echo.port),
                                      "--rtt", str(RTT * 1000), "--log", cls.log],
                                     stdout=subprocess.PIPE, text=True)
        assert cls.proxy.stdout.readline().strip() == "listening"

    @classmethod
    def tearDownClass(cls):
        cls.proxy.terminate()
        cls.proxy.wait()
        cls.echo.sock.close()
        cls.dir.cleanup()

    def entries(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_delays_of_a_connection_and_its_chunks(self):
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            started = time.monotonic()
            sock.sendall(b"first")
            self.assertEqual(read_exactly(sock, 5), b"first")
            first = time.monotonic() - started
            # The handshake's round trip, then there and back.
            self.assertGreaterEqual(first, 2 * RTT - SLACK)
            self.assertLess(first, 2 * RTT + 1.0)

            started = time.monotonic()
            sock.sendall(b"again")
            self.assertEqual(read_exactly(sock, 5), b"again")
            again = time.monotonic() - started
            self.assertGreaterEqual(again, RTT - SLACK)
            self.assertLess(again, RTT + 1.0)

            # Five chunks 20 ms apart are on the line together: the last
            # answer comes one round trip after the last chunk left, not
            # five round trips after the first.
            started = time.monotonic()
            for i in range(5):
                sock.sendall(b"%d" % i)
                time.sleep(0.02)
            self.assertEqual(read_exactly(sock, 5), b"01234")
            pipelined = time.monotonic() - started
            self.assertGreaterEqual(pipelined, RTT + 0.08 - SLACK)
            self.assertLess(pipelined, 3 * RTT)

    def test_log_counts_connections_and_tells_tls_from_other_bytes(self):
        plain_before = len([e for e in self.entries() if e["event"] == "open"])
        hellos = [b"GET / HTTP/1.1\r\n\r\n", client_hello()]
        # A ClientHello that offers a TLS 1.2 session ticket, as a client
        # resuming a session sends: made by hand, as Python offers no
        # session without a server that gave one.
        resuming = bytearray(client_hello())
        hellos.append(bytes(with_session_ticket(resuming)))
        for hello in hellos:
            with socket.create_connection(("127.0.0.1", self.port)) as sock:
                sock.sendall(hello)
                self.assertEqual(read_exactly(sock, len(hello)), hello)
        deadline = time.monotonic() + 10
        while True:
            entries = self.entries()
            closes = [e for e in entries if e["event"] == "close"]
            if len(closes) >= plain_before + 3 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        opened = [e["conn"] for e in entries if e["event"] == "open"][plain_before:]
        self.assertEqual(len(opened), 3)
        tls = {e["conn"]: e["resumed"] for e in entries if e["event"] == "tls"}
        self.assertEqual([tls.get(conn) for conn in opened], [None, False, True])
        for conn, hello in zip(opened, hellos):
            close = next(e for e in entries if e["event"] == "close" and e["conn"] == conn)
            self.assertEqual((close["up"], close["down"]), (len(hello), len(hello)))


def with_session_ticket(hello):
    """`hello` (one TLS record holding a ClientHello) with a session-ticket
    extension of 32 bytes added at the end of its extensions."""
    ticket = b"\x00\x23\x00\x20" + bytes(32)
    body = hello[9:]
    pos = 2 + 32
    pos += 1 + body[pos]
    pos += 2 + int.from_bytes(body[pos:pos + 2], "big")
    pos += 1 + body[pos]
    extensions = int.from_bytes(body[pos:pos + 2], "big")
    body[pos:pos + 2] = (extensions + len(ticket)).to_bytes(2, "big")
    body += ticket
    handshake = len(body)
    return hello[:3] + (handshake + 4).to_bytes(2, "big") + b"\x01" + handshake.to_bytes(3, "big") + body


if __name__ == "__main__":
    unittest.main()
