#!/usr/bin/env python3
"""The programs' command lines, as a packaging tool or a support person uses them.

--version and --help answer at once: without a display, and without reading
standard input (which stays open here, so a program that read it would hang).
Any other argument is refused with a usage line and status 2, the developer
build's options (--automation, --record-runs, --mcp) among them. Without a
display, starting the window keeps its start-up failure text.

Usage: cli_test.py WINDOW_PROGRAM BRIDGE_PROGRAM
"""

import os
import resource
import signal
import subprocess
import sys
import unittest

WINDOW, BRIDGE = sys.argv[1:3] if len(sys.argv) >= 3 else ("", "")


def run(program, *args):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/nonexistent"), "LANG": "C.UTF-8"}
    process = subprocess.Popen([program, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    try:
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
    return process.returncode, out.decode(), err.decode()


class CommandLine(unittest.TestCase):
    def test_answers_and_refusals(self):
        for program, name in ((WINDOW, "kelvara-vort"), (BRIDGE, "vort-bridge")):
            usage = f"Usage: {name} [--version | --help]\n"
            cases = [
                (["--version"], 0, "Kelvara VORT 1.3.0\n", ""),
                (["--help"], 0, usage, ""),
                (["-h"], 0, usage, ""),
                (["--verbose"], 2, "", f"{name}: unknown argument '--verbose'\n{usage}"),
                (["--version", "--help"], 2, "", f"{name}: unknown argument '--version'\n{usage}"),
                (["https://example.org/"], 2, "", f"{name}: unknown argument 'https://example.org/'\n{usage}"),
                # The developer build's options are no options of these.
                (["--automation"], 2, "", f"{name}: unknown argument '--automation'\n{usage}"),
                (["--record-runs", "/tmp"], 2, "", f"{name}: unknown argument '--record-runs'\n{usage}"),
                (["--mcp=http://127.0.0.1/api/mcp"], 2, "",
                 f"{name}: unknown argument '--mcp=http://127.0.0.1/api/mcp'\n{usage}"),
            ]
            for args, status, out, err in cases:
                with self.subTest(program=name, args=args):
                    got_status, got_out, got_err = run(program, *args)
                    self.assertEqual(got_status, status)
                    if args[0] in ("--help", "-h"):
                        self.assertTrue(got_out.startswith(out), got_out)
                        self.assertIn("--version", got_out)
                    else:
                        self.assertEqual(got_out, out)
                    self.assertEqual(got_err, err)

    def test_window_without_display_keeps_its_failure_text(self):
        status, out, err = run(WINDOW)
        self.assertEqual(status, -signal.SIGABRT)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith("Kelvara VORT se nepodařilo spustit: "), err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
