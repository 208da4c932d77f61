#!/usr/bin/env python3
"""A slow line on loopback: a TCP proxy that delays what passes it as a
network with a round trip of --rtt milliseconds would, and logs every
connection, so that a benchmark sees what the server on the other side saw.

    bench/delay_proxy.py --listen PORT --to PORT --rtt MS [--log FILE [--chunks]]

It listens on PORT of 127.0.0.1 and ::1 (localhost may resolve to either)
and passes each connection on to 127.0.0.1:--to. Every chunk read on one
side is written to the other half a round trip later, in order and
pipelined, as a line without a bandwidth limit carries it; nothing of a
connection passes before a whole round trip after it was accepted, which is
what the TCP handshake costs the client before its first byte is on its
way. So a TLS 1.3 handshake and its first request cost three round trips,
a request on an open connection one.

The log has one JSON object a line, flushed at once:
  {"conn": N, "event": "open", "t": EPOCH}            accepted
  {"conn": N, "event": "tls", "t": EPOCH, "resumed": B}  its first bytes were a
      TLS ClientHello; `resumed` when it offers a session to resume (a
      pre-shared key or a session ticket with data)
  {"conn": N, "event": "close", "t": EPOCH, "up": BYTES, "down": BYTES}
and with --chunks, for every chunk as it was read, where it goes:
  {"conn": N, "event": "up" or "down", "t": EPOCH, "bytes": BYTES}
EPOCH is time.time(), the clock that a page's performance.timeOrigin
counts from. It prints "listening" on standard output once it accepts.
"""
import argparse
import asyncio
import json
import socket
import struct
import sys
import time

# What binding ::1 meets where there is no IPv6 loopback.
NO_IPV6 = (99, 97)  # EADDRNOTAVAIL, EAFNOSUPPORT


def client_hello(record):
    """Whether `record` (the first bytes of a connection) opens with a TLS
    ClientHello, and whether that offers a session to resume; (None, None)
    when more bytes are needed to tell."""
    if len(record) < 6:
        return (None, None) if record[:1] in (b"", b"\x16") else (False, False)
    if record[0] != 0x16 or record[5] != 0x01:
        return False, False
    length = struct.unpack(">H", record[3:5])[0]
    if len(record) < 5 + length:
        return None, None
    body = record[9:5 + length]
    try:
        pos = 2 + 32
        pos += 1 + body[pos]  # session id
        pos += 2 + struct.unpack(">H", body[pos:pos + 2])[0]  # cipher suites
        pos += 1 + body[pos]  # compression methods
        end = pos + 2 + struct.unpack(">H", body[pos:pos + 2])[0]
        pos += 2
        resumed = False
        while pos + 4 <= end:
            kind, size = struct.unpack(">HH", body[pos:pos + 4])
            # pre_shared_key (TLS 1.3), or a session ticket that is not empty (TLS 1.2)
            if kind == 41 or (kind == 35 and size > 0):
                resumed = True
            pos += 4 + size
        return True, resumed
    except (IndexError, struct.error):
        return True, False


class Proxy:
    def __init__(self, target_port, rtt_ms, log, chunks=False):
        self.target_port = target_port
        self.chunks = chunks
        self.delay = rtt_ms / 2000.0  # one way, seconds
        self.log = log
        self.count = 0
        # asyncio keeps only weak references to tasks: a connection whose
        # both ends wait must not be collected half-way.
        self.tasks = set()

    def task(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    def note(self, **fields):
        if self.log:
            self.log.write(json.dumps(fields) + "\n")
            self.log.flush()

    async def carry(self, reader, writer, not_before, direction, conn, on_first=None):
        """Copies `reader` to `writer`, each chunk half a round trip after it
        was read and never before `not_before`; returns the bytes copied."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()
        copied = 0

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        delivering = self.task(deliver())
        first = b""
        try:
            while True:
                data = await reader.read(65536)
                if on_first is not None:
                    first += data
                    verdict = client_hello(first)
                    if verdict[0] is not None or not data:
                        on_first(*verdict)
                        on_first = None
                copied += len(data)
                if self.chunks and data:
                    self.note(conn=conn, event=direction, t=time.time(), bytes=len(data))
                queue.put_nowait((max(loop.time(), not_before) + self.delay, data))
                if not data:
                    break
            await delivering
        finally:
            # Cancelled, or the connection broke: nothing is left to deliver.
            delivering.cancel()
        return copied

    async def handle(self, client_reader, client_writer):
        self.tasks.add(asyncio.current_task())
        try:
            await self.connection(client_reader, client_writer)
        finally:
            self.tasks.discard(asyncio.current_task())

    async def connection(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        self.count += 1
        conn = self.count
        self.note(conn=conn, event="open", t=time.time())
        not_before = loop.time() + 2 * self.delay
        up = down = 0
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            self.note(conn=conn, event="close", t=time.time(), up=0, down=0)
            return

        def tls(is_tls, resumed):
            if is_tls:
                self.note(conn=conn, event="tls", t=time.time(), resumed=bool(resumed))

        upward = self.task(self.carry(client_reader, server_writer, not_before, "up", conn, tls))
        downward = self.task(self.carry(server_reader, client_writer, not_before, "down", conn))
        try:
            done, pending = await asyncio.wait({upward, downward}, return_when=asyncio.FIRST_EXCEPTION)
            for task in pending:
                task.cancel()
            up = upward.result() if upward.done() and not upward.cancelled() and not upward.exception() else up
            down = downward.result() if downward.done() and not downward.cancelled() and not downward.exception() \
                else down
        finally:
            for writer in (client_writer, server_writer):
                writer.close()
            self.note(conn=conn, event="close", t=time.time(), up=up, down=down)


async def serve(args, log):
    proxy = Proxy(args.to, args.rtt, log, args.chunks)
    servers = []
    for host in ("127.0.0.1", "::1"):
        try:
            servers.append(await asyncio.start_server(proxy.handle, host, args.listen, reuse_address=True,
                                                      family=socket.AF_INET6 if ":" in host else socket.AF_INET))
        except OSError as error:
            if ":" in host and error.errno in NO_IPV6:
                continue
            raise
    print("listening", flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--rtt", type=float, required=True, help="round trip, milliseconds")
    parser.add_argument("--log")
    parser.add_argument("--chunks", action="store_true", help="log every chunk too")
    args = parser.parse_args()
    log = open(args.log, "a") if args.log else None
    try:
        asyncio.run(serve(args, log))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
