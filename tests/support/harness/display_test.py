"""Toplevels reads a client's windows from its WAYLAND_DEBUG output as both
Debian releases' libwayland prints it; the window tests under Wayland rest
on it, and only Debian 12's format shows up on a Debian 12 machine."""

import os
import tempfile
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


if __name__ == "__main__":
    unittest.main()
