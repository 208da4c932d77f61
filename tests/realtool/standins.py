#!/usr/bin/env python3
"""Loopback stand-ins for the two services the real `claude` tool talks to
during a run: the model API and the agency's MCP server.

    standins.py --record DIR --script FILE [--mcp-port N] [--token T]

Prints one JSON line {"model_port": P, "mcp_port": N} once both listen, then
serves until its standard input ends (the test holds the other end, so the
stand-ins never outlive a crashed test). Every request is appended to
DIR/model.jsonl or DIR/mcp.jsonl, one JSON object per line.

The script is a JSON object {"turns": [reply, ...]}. A model request gets the
reply whose index is the number of assistant messages already in the
conversation (the last reply repeats), so a tool round-trip is two turns.
A reply is one of the following; "delay_ms": D in any of them paces the
deltas D milliseconds apart:
  {"text": "...", "pieces": N}            text streamed as N text_delta events
  {"tool": "name", "input": {...}, "chunk": N}
                                          a tool_use block whose JSON input is
                                          streamed as input_json_delta pieces
                                          of N characters
  {"echo_tool_result": "prefix"}          text: prefix + the text of the last
                                          tool_result in the conversation
  {"error_after": "text"}                 streams the text, then an SSE error
                                          event, then closes the stream
  {"hang_after": "text"}                  streams the text, then holds the
                                          connection open without a word more
"""

import argparse
import http.server
import json
import os
import sys
import threading
import time
import uuid

_record_lock = threading.Lock()


def record(path, entry):
    with _record_lock, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data, ensure_ascii=False)}\n\n".encode()


def split_text(text, pieces):
    pieces = max(1, min(pieces, len(text)))
    size = -(-len(text) // pieces)
    return [text[i:i + size] for i in range(0, len(text), size)]


def last_tool_result_text(messages):
    for message in reversed(messages):
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for block in reversed(content):
            if isinstance(block, dict) and block.get("type") == "tool_result":
                inner = block.get("content")
                if isinstance(inner, str):
                    return inner
                if isinstance(inner, list):
                    return "".join(b.get("text", "") for b in inner if isinstance(b, dict))
    return ""


class ModelHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "model-standin"

    def log_message(self, *args):
        pass

    def do_GET(self):
        record(self.server.log_path, {"method": "GET", "path": self.path})
        self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        record(self.server.log_path, {
            "method": "POST", "path": self.path,
            "api_key": self.headers.get("x-api-key"),
            "body": body,
        })
        if not self.path.startswith("/v1/messages") or not isinstance(body, dict):
            self.send_error(404)
            return
        messages = body.get("messages") or []
        turn = sum(1 for m in messages if m.get("role") == "assistant")
        turns = self.server.script["turns"]
        reply = turns[min(turn, len(turns) - 1)]
        model = body.get("model", "claude-standin")
        if body.get("stream"):
            self.stream(model, reply, messages)
        else:
            self.whole(model, reply, messages)

    def whole(self, model, reply, messages):
        """The tool retries a broken stream once without streaming."""
        if "error_after" in reply or "hang_after" in reply:
            self.json_reply(400, {"type": "error", "error": {
                "type": "invalid_request_error", "message": "stand-in: scripted failure"}})
            return
        if "tool" in reply:
            content = [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:22],
                        "name": reply["tool"], "input": reply["input"]}]
            stop_reason = "tool_use"
        else:
            text = reply.get("text")
            if text is None:
                text = reply["echo_tool_result"] + last_tool_result_text(messages)
            content = [{"type": "text", "text": text}]
            stop_reason = "end_turn"
        self.json_reply(200, {"id": "msg_" + uuid.uuid4().hex[:20], "type": "message", "role": "assistant",
                              "model": model, "content": content, "stop_reason": stop_reason,
                              "stop_sequence": None, "usage": {"input_tokens": 12, "output_tokens": 20}})

    def json_reply(self, status, payload):
        data = json.dumps(payload, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def stream(self, model, reply, messages):
        self.delay = reply.get("delay_ms", 0) / 1000
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("cache-control", "no-cache")
        self.send_header("connection", "close")
        self.end_headers()
        self.close_connection = True

        message_id = "msg_" + uuid.uuid4().hex[:20]
        self.write(sse("message_start", {"type": "message_start", "message": {
            "id": message_id, "type": "message", "role": "assistant", "model": model,
            "content": [], "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": 12, "output_tokens": 1}}}))

        if "tool" in reply:
            self.tool_block(reply)
            self.end_message("tool_use")
            return
        if "echo_tool_result" in reply:
            text = reply["echo_tool_result"] + last_tool_result_text(messages)
            self.text_block(text, reply.get("pieces", 8))
            self.end_message("end_turn")
            return
        if "error_after" in reply:
            self.text_block(reply["error_after"], 4, stop=False)
            self.write(sse("error", {"type": "error", "error": {
                "type": "invalid_request_error", "message": "stand-in: scripted failure mid-stream"}}))
            return
        if "hang_after" in reply:
            self.text_block(reply["hang_after"], 4, stop=False)
            # Hold the stream open until the client goes away or the stand-ins end.
            while not self.server.stopping.wait(0.2):
                pass
            return
        self.text_block(reply["text"], reply.get("pieces", 8))
        self.end_message("end_turn")

    def pause(self):
        if self.delay:
            time.sleep(self.delay)

    def text_block(self, text, pieces, stop=True):
        self.write(sse("content_block_start", {"type": "content_block_start", "index": 0,
                                               "content_block": {"type": "text", "text": ""}}))
        for piece in split_text(text, pieces):
            self.pause()
            self.write(sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                   "delta": {"type": "text_delta", "text": piece}}))
        if stop:
            self.write(sse("content_block_stop", {"type": "content_block_stop", "index": 0}))

    def tool_block(self, reply):
        tool_id = "toolu_" + uuid.uuid4().hex[:22]
        self.write(sse("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
            "type": "tool_use", "id": tool_id, "name": reply["tool"], "input": {}}}))
        text = json.dumps(reply["input"], ensure_ascii=False)
        chunk = reply.get("chunk", 64)
        for i in range(0, len(text), chunk):
            self.pause()
            self.write(sse("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
                "type": "input_json_delta", "partial_json": text[i:i + chunk]}}))
        self.write(sse("content_block_stop", {"type": "content_block_stop", "index": 0}))

    def end_message(self, stop_reason):
        self.write(sse("message_delta", {"type": "message_delta",
                                         "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                         "usage": {"output_tokens": 20}}))
        self.write(sse("message_stop", {"type": "message_stop"}))

    def write(self, data):
        self.wfile.write(data)
        self.wfile.flush()


MCP_TOOLS = [
    {"name": "save_page",
     "description": "Uloží stránku zákazníka do VORTu.",
     "inputSchema": {"type": "object",
                     "properties": {"title": {"type": "string"}, "html": {"type": "string"}},
                     "required": ["title", "html"]}},
]


class McpHandler(http.server.BaseHTTPRequestHandler):
    """Streamable HTTP, JSON answers only (no server-sent event stream)."""

    protocol_version = "HTTP/1.1"
    server_version = "mcp-standin"

    def log_message(self, *args):
        pass

    def authorised(self):
        return self.headers.get("authorization") == "Bearer " + self.server.token

    def reply(self, status, payload=None, headers=()):
        data = b"" if payload is None else json.dumps(payload, ensure_ascii=False).encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if payload is not None:
            self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def note(self, method, body=None):
        record(self.server.log_path, {
            "http": method, "path": self.path,
            "authorization": self.headers.get("authorization"),
            "session": self.headers.get("mcp-session-id"),
            "body": body,
        })

    def do_GET(self):
        self.note("GET")
        self.reply(405, headers=[("allow", "POST, DELETE")])

    def do_DELETE(self):
        self.note("DELETE")
        self.reply(200 if self.authorised() else 401)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        try:
            body = json.loads(self.rfile.read(length))
        except ValueError:
            body = None
        self.note("POST", body)
        if self.path.split("?")[0] != "/api/mcp":
            self.reply(404)
            return
        if not self.authorised():
            self.reply(401, {"error": "bad or missing bearer token"},
                       headers=[("www-authenticate", 'Bearer realm="vort"')])
            return
        if not isinstance(body, dict):
            self.reply(400, {"jsonrpc": "2.0", "id": None,
                             "error": {"code": -32700, "message": "Parse error"}})
            return
        method, request_id = body.get("method"), body.get("id")
        if request_id is None:  # a notification
            self.reply(202)
            return
        params = body.get("params") or {}
        headers = []
        if method == "initialize":
            headers.append(("mcp-session-id", self.server.session_id))
            result = {"protocolVersion": params.get("protocolVersion", "2025-06-18"),
                      "capabilities": {"tools": {"listChanged": False}},
                      "serverInfo": {"name": "vort-standin", "version": "1.0.0"}}
        elif method == "ping":
            result = {}
        elif method == "tools/list":
            result = {"tools": MCP_TOOLS}
        elif method == "tools/call":
            arguments = params.get("arguments") or {}
            size = len(json.dumps(arguments, ensure_ascii=False).encode())
            result = {"content": [{"type": "text", "text": f"Uloženo ({size} bajtů)."}], "isError": False}
        else:
            self.reply(200, {"jsonrpc": "2.0", "id": request_id,
                             "error": {"code": -32601, "message": "Method not found"}})
            return
        self.reply(200, {"jsonrpc": "2.0", "id": request_id, "result": result}, headers)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--mcp-port", type=int, default=0)
    parser.add_argument("--token", default="")
    options = parser.parse_args()

    with open(options.script, encoding="utf-8") as f:
        script = json.load(f)
    os.makedirs(options.record, exist_ok=True)
    stopping = threading.Event()

    model = Server(("127.0.0.1", 0), ModelHandler)
    model.script, model.stopping = script, stopping
    model.log_path = os.path.join(options.record, "model.jsonl")
    try:
        mcp = Server(("127.0.0.1", options.mcp_port), McpHandler)
    except OSError as error:
        print(json.dumps({"error": f"cannot listen on 127.0.0.1:{options.mcp_port}: {error}"}), flush=True)
        return 1
    mcp.token, mcp.session_id = options.token, uuid.uuid4().hex
    mcp.log_path = os.path.join(options.record, "mcp.jsonl")

    for server in (model, mcp):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"model_port": model.server_address[1], "mcp_port": mcp.server_address[1]}), flush=True)

    # Until the test lets go of our standard input.
    while sys.stdin.buffer.read(4096):
        pass
    stopping.set()
    time.sleep(0.3)
    return 0


if __name__ == "__main__":
    sys.exit(main())
