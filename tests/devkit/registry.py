"""A scoped npm registry of the agency's own, as small as npm needs for
`npm publish` and `npm install` of one package without dependencies, on
loopback, for npm_install_test.sh:

    registry.py FOLDER TOKEN     prints the port, then serves until killed

A publish (PUT /<name>) needs "Authorization: Bearer TOKEN"; its tarball is
kept in FOLDER, and GET /<name> and GET /<name>/-/<file> serve what was
published, as every registry does. Every request is logged to
FOLDER/requests.log ("METHOD PATH STATUS")."""

import base64
import http.server
import json
import os
import sys
import urllib.parse

FOLDER, TOKEN = sys.argv[1], sys.argv[2]
packages = {}


class Registry(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, kind="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(f"{self.command} {self.path} {status}\n")

    def name(self):
        return urllib.parse.unquote(self.path.split("?")[0].lstrip("/").split("/-/")[0])

    def do_PUT(self):
        if self.headers.get("Authorization") != f"Bearer {TOKEN}":
            return self.answer(401, {"error": "not signed in"})
        document = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        name = document["name"]
        package = packages.setdefault(name, {"name": name, "versions": {}, "dist-tags": {}})
        for file, attachment in document["_attachments"].items():
            with open(os.path.join(FOLDER, os.path.basename(file)), "wb") as f:
                f.write(base64.b64decode(attachment["data"]))
        port = self.server.server_address[1]
        for version, manifest in document["versions"].items():
            if version in package["versions"]:
                return self.answer(403, {"error": f"{name}@{version} is published already"})
            tarball = os.path.basename(urllib.parse.urlparse(manifest["dist"]["tarball"]).path)
            manifest["dist"]["tarball"] = f"http://127.0.0.1:{port}/{urllib.parse.quote(name, safe='@')}/-/{tarball}"
            package["versions"][version] = manifest
        package["dist-tags"].update(document.get("dist-tags", {}))
        self.answer(201, {"ok": True})

    def do_GET(self):
        name = self.name()
        if "/-/" in self.path:
            path = os.path.join(FOLDER, os.path.basename(self.path))
            if name in packages and os.path.exists(path):
                with open(path, "rb") as f:
                    return self.answer(200, f.read(), "application/octet-stream")
        elif name in packages:
            return self.answer(200, packages[name])
        self.answer(404, {"error": "not found"})

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Registry)
print(server.server_address[1], flush=True)
server.serve_forever()
