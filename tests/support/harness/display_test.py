"""Toplevels reads a client's windows from its WAYLAND_DEBUG output as both
Debian releases' libwayland prints it; the window tests under Wayland rest
on it, and only Debian 12's format shows up on a Debian 12 machine. An X11
display serves a program that connects just as the last one leaves, as a
test that starts the window twice does."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import display

# One window's life as GTK 4 requests it, in libwayland 1.21's format
# (Debian 12); 1.23 (Debian 13) is made from it below.
LIFE = [
    "[ 136960.540]  -> xdg_wm_base@11.get_xdg_surface(new id xdg_surface@13, wl_surface@12)",
    "[ 136960.551]  -> xdg_surface@13.get_toplevel(new id xdg_toplevel@14)",
    '[ 136960.560]  -> xdg_toplevel@14.set_title("Kelvara VORT")',
    '[ 136960.564]  -> xdg_toplevel@14.set_app_id("cz.kelvara.vort")',
    "[ 136975.381] xdg_toplevel@14.configure(0, 0, array[0])",
    "[ 136976.100]  -> wl_surface@12.attach(wl_buffer@30, 0, 0)",
    "[ 136976.110]  -> wl_surface@12.commit()",
]
GONE = ["[ 137000.000]  -> xdg_toplevel@14.destroy()"]
WINDOW = {"title": "Kelvara VORT", "app_id": "cz.kelvara.vort", "mapped": True}


def debian13(line):
    stamp, rest = line.split("] ", 1)
    return f"{stamp}] {{Default Queue}} {rest}".replace("@", "#")


class ToplevelsTest(unittest.TestCase):
    def windows(self, *chunks):
        """What Toplevels reports after each chunk is appended to the log."""
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "app.log")
            toplevels = display.Toplevels(log)
            seen = []
            for chunk in chunks:
                with open(log, "a") as f:
                    f.write(chunk)
                seen.append(toplevels.windows())
            return seen

    def test_both_formats(self):
        for name, form in (("Debian 12", lambda line: line), ("Debian 13", debian13)):
            with self.subTest(name):
                lines = [form(line) for line in LIFE] + ["(process:2): an unrelated warning"] + [form(GONE[0])]
                text = "".join(line + "\n" for line in lines)
                # The log is read as it grows, here with the attach request
                # cut in two.
                cut = text.index(".attach(") + 3
                gone = text.index(form(GONE[0]))
                self.assertEqual(self.windows(text[:cut], text[cut:gone], text[gone:]),
                                 [[dict(WINDOW, mapped=False)], [WINDOW], []])

    def test_a_window_without_a_buffer_is_not_mapped(self):
        text = "".join(line + "\n" for line in LIFE[:4] + ["[ 136976.100]  -> wl_surface@12.attach(nil, 0, 0)"])
        self.assertEqual(self.windows(text), [[dict(WINDOW, mapped=False)]])


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xprop"), "needs Xvfb and xprop (scripts/setup)")
class X11DisplayTest(unittest.TestCase):
    def test_a_client_that_comes_as_the_last_one_leaves_is_served(self):
        # The server is held still while its last client leaves and the next
        # one connects, so that it finds both at once, as a busy machine may
        # leave it: an X server that resets when its last client has gone
        # drops the newcomer with it ("cannot open display").
        with display.start("x11", (64, 64)) as screen:
            env = {**os.environ, **screen.env}
            for attempt in range(3):
                with self.subTest(attempt=attempt):
                    last = subprocess.Popen(["xprop", "-root", "-spy", "WM_NAME"], env=env,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    last.stdout.readline()  # connected: it has printed the root's name
                    screen.process.send_signal(signal.SIGSTOP)
                    try:
                        last.kill()
                        last.wait()
                        newcomer = subprocess.Popen(["xprop", "-root", "WM_NAME"], env=env,
                                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                        time.sleep(0.5)  # time to connect; the server takes it only when it runs again
                    finally:
                        screen.process.send_signal(signal.SIGCONT)
                    self.assertEqual((newcomer.wait(60), newcomer.stderr.read()), (0, ""))


if __name__ == "__main__":
    unittest.main()
