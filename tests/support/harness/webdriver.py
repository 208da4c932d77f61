"""WebKitGTK's WebDriver (Debian's webkit2gtk-driver) with the few W3C
WebDriver commands the window tests send, over plain HTTP on loopback:

    with webdriver.Driver(env, log_path) as driver:
        session = driver.session(program, ["--automation", "--dashboard", url])
        session.execute("return location.href")

A Driver is one WebKitWebDriver process on a free port; each session starts
the program with the environment the driver was started with (the window
inherits it, so the test's sandbox reaches the window). A command the
driver answers with an error raises WebDriverError with its error code."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

from harness import procs

PROGRAM = "/usr/bin/WebKitWebDriver"
# The W3C key under which an element reference travels.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Driver:
    def __init__(self, env, log_path, timeout=60):
        if not os.access(PROGRAM, os.X_OK):
            raise RuntimeError(f"no {PROGRAM}: scripts/setup installs Debian's webkit2gtk-driver")
        self.port = free_port()
        self.timeout = timeout
        with open(log_path, "ab") as log:
            self.process = subprocess.Popen([PROGRAM, f"--port={self.port}"], env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"WebKitWebDriver did not start (see {log_path})")
                time.sleep(0.05)

    def call(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"content-type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.timeout) as answer:
                value = json.load(answer)["value"]
        except urllib.error.HTTPError as refused:
            value = json.load(refused)["value"]
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value["error"], value.get("message", ""))
        return value

    def session(self, program, args, capabilities=None):
        """A new session on `program` started with `args`; WebKitWebDriver
        starts the program for it."""
        always = {"webkitgtk:browserOptions": {"binary": program, "args": list(args)}}
        always.update(capabilities or {})
        answer = self.call("POST", "/session", {"capabilities": {"alwaysMatch": always}})
        return Session(self, answer["sessionId"], answer["capabilities"])

    def stop(self):
        procs.stop(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities

    def call(self, method, path="", body=None, timeout=None):
        return self.driver.call(method, f"/session/{self.id}{path}", body, timeout)

    def get(self, url):
        self.call("POST", "/url", {"url": url})

    def url(self):
        return self.call("GET", "/url")

    def set_timeouts(self, **milliseconds):
        self.call("POST", "/timeouts", milliseconds)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` gets a last argument to call with its result."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})

    def text(self, element):
        return self.call("GET", f"/element/{element[ELEMENT]}/text")

    def cookies(self):
        return self.call("GET", "/cookie")

    def add_cookie(self, cookie):
        self.call("POST", "/cookie", {"cookie": cookie})

    def new_window(self):
        return self.call("POST", "/window/new", {})

    def delete(self):
        self.call("DELETE")

