"""What the suites share that run the installed window in a fresh chroot of
a Debian release (scripts/chroot): whether this machine can make one, and
the run itself, on an Xvfb of this machine's while the loopback servers the
chroot talks to serve.

    if (why := chroot.refusal()):
        print(f"skipped: {why}")
        return chroot.SKIP
    return chroot.run_with_display(source_dir, release, "minimal", options, command, servers)
"""

import os
import shutil
import subprocess
import time

from harness import display, https_server

# CTest's SKIP_RETURN_CODE of these suites.
SKIP = 77


def refusal():
    """Why no chroot can be made here (not root, no mmdebstrap, inside one
    already), or None."""
    if os.geteuid() != 0 or os.path.exists("/etc/kelvara-vort-chroot"):
        return "chroots need root, outside a chroot"
    if shutil.which("mmdebstrap") is None:
        return "no mmdebstrap (scripts/setup installs it)"
    return None


def run_with_display(source_dir, release, flavour, options, command, servers):
    """Serves `servers`, runs `command` in a fresh chroot of `release` (the
    flavour `flavour`, `options` for scripts/chroot run) with an Xvfb of its
    own, stops the servers and returns the command's exit status."""
    https_server.serve(servers)
    started = time.monotonic()
    try:
        with display.start("x11", (1200, 800)) as screen:
            status = subprocess.run(
                [f"{source_dir}/scripts/chroot", "run", "--apt-cache", *options,
                 # WebKit's web process has no network, so no abstract
                 # socket either: it needs the display's socket file.
                 "--bind", "/tmp/.X11-unix", "--setenv", f"DISPLAY={screen.env['DISPLAY']}",
                 release, flavour, "--", *command], stdin=subprocess.DEVNULL).returncode
    finally:
        https_server.stop(servers)
    print(f"{release}: {time.monotonic() - started:.0f} s in all, exit status {status}")
    return status
