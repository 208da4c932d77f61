#!/usr/bin/env python3
"""The programs' command lines, as a packaging tool or a support person uses them.

--version and --help answer at once: without a display, and without reading
standard input (which stays open here, so a program that read it would hang).
Any other argument is refused with a usage line and status 2, the developer
build's options (--automation, --record-runs, --mcp) among them. Without a
display, starting the window keeps its start-up failure text. Where the
system refuses the web engine's sandbox what it needs, the window's start
fails before GTK with that reason instead (as an ordinary user refused a
user namespace; as root in a chroot whose root is no mount point); where it
refuses the trial a process, no sandbox is blamed.

Usage: cli_test.py WINDOW_PROGRAM BRIDGE_PROGRAM
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from harness import procs  # noqa: E402

WINDOW, BRIDGE = map(os.path.abspath, sys.argv[1:3]) if len(sys.argv) >= 3 else ("", "")
# The ordinary users this suite runs programs as (one that owns no process).
UIDS = (47200, 47249)
FAILED = "Kelvara VORT se nepodařilo spustit: "
SANDBOX = FAILED + "the web engine's sandbox cannot start: "


def run(program, *args, before=()):
    """Runs `program` with `args`, after the command `before` (which execs
    it: the status is the program's)."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/nonexistent"), "LANG": "C.UTF-8"}
    process = subprocess.Popen([*before, program, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
        self.assertTrue(err.startswith(FAILED), err)


def as_ordinary_user(test):
    """setpriv's words for running as a user of this suite's own that owns no
    process (as root); nothing as an ordinary user already."""
    if os.geteuid() != 0:
        return []
    uid = procs.free_uid(*UIDS)
    if uid is None:
        test.skipTest(f"every uid from {UIDS[0]} to {UIDS[1]} owns a process")
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


class SandboxRefused(unittest.TestCase):
    def expect_sandbox_refused(self, because, *before):
        status, out, err = run(WINDOW, before=before)
        self.assertEqual(status, -signal.SIGABRT, err)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith(SANDBOX), err)
        self.assertIn(because, err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_user_namespace_refused(self):
        user = as_ordinary_user(self)
        refused = "the system refuses bubblewrap (/usr/bin/bwrap) a user namespace (bwrap: "
        if subprocess.run([*user, "unshare", "--user", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            # Here the kernel refuses this user any user namespace already
            # (in a chroot: scripts/test trixie).
            self.expect_sandbox_refused(refused, *user)
            return
        # A user namespace of our own whose user.max_user_namespaces lets
        # exactly one more be made: the window's, as a user unmapped there
        # (not root: bubblewrap then needs a namespace of its own), is the
        # one. bubblewrap's is then refused, as the kernel's setting refuses
        # it on a machine.
        self.expect_sandbox_refused(
            refused + "Creating new namespace failed", *user, "unshare", "--user", "--map-root-user", "sh", "-c",
            'echo 1 >/proc/sys/user/max_user_namespaces && exec unshare --user "$@"', "sh")

    def test_root_not_a_mount_point(self):
        # As root in a chroot whose folder is no mount point of its own:
        # the machine's /usr and /etc in it, /proc and /dev.
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        root = tempfile.mkdtemp(prefix="vort-cli-root-")
        window = os.path.dirname(WINDOW)
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        for name in ("usr", "etc", "proc", "dev", "tmp", window.lstrip("/")):
            os.makedirs(os.path.join(root, name), exist_ok=True)
        for name in ("bin", "lib", "lib64", "sbin"):
            os.symlink(f"usr/{name}", os.path.join(root, name))
        mounts = " && ".join(f"mount --bind /{name} {root}/{name}" for name in ("usr", "etc")) + \
            f" && mount --bind {window} {root}{window}" + \
            f" && mount -t proc proc {root}/proc && mount --rbind /dev {root}/dev"
        self.expect_sandbox_refused(
            "bubblewrap (/usr/bin/bwrap) needs / to be a mount point, which it is not here (bwrap: Failed to make / slave",
            "unshare", "--mount", "--propagation", "private", "sh", "-c", f'{mounts} && exec /usr/sbin/chroot {root} "$@"', "sh")

    def test_no_process_for_the_trial(self):
        # A process limit leaves no process for the trial, or none for
        # bubblewrap's own child: the trial cannot tell, and the start goes
        # on. What ends it then is GLib's or WebKit's own, whose threads
        # cannot be had either; never a sandbox blamed.
        user = as_ordinary_user(self)
        if run(WINDOW, before=user)[2].startswith(SANDBOX):
            self.skipTest("the sandbox is refused to an ordinary user here anyway (a chroot)")
        for limit in (2, 3, 4, 6):
            with self.subTest(limit=limit):
                _, _, err = run(WINDOW, before=[*user, "bash", "-c", f'ulimit -u {limit} && exec "$@"', "bash"])
                self.assertNotIn("sandbox", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
