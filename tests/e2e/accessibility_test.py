"""The window for a customer who uses a screen reader or only the keyboard:
what the accessibility bus shows of it (the application, the window, our
named controls and, where GTK can embed it, the dashboard's own tree), and
the menu driven from the keyboard alone."""

import sys

from window import TITLE, WAIT, WindowTest, find, find_all, x11_only

APP_ID = "cz.kelvara.vort"
MENU = "Hlavní nabídka"
# The dashboard's own semantics: a heading, a labelled field, two buttons.
DASHBOARD = """<main>
  <h1>Nástěnka</h1>
  <label for="zadani">Zadání úlohy</label> <input id="zadani">
  <button>Nainstalovat Claude Code</button>
  <button>Spustit úlohu</button>
</main>
<script>report('ready', true);</script>"""
# GTK embeds an accessible tree of another process (WebKit's web process)
# only from 4.14 on, with its AT-SPI socket; WebKitGTK uses it when built
# against such a GTK. Below that the web view is an empty leaf.
EMBEDS_PAGE_FROM = (4, 14)
# What AT-SPI calls a push button: Debian 12's at-spi2-core and Debian 13's
# name the same role differently.
BUTTON_ROLES = ("push button", "button")


def version(text):
    return tuple(int(part) for part in text.split(".")[:2])


def said(node):
    """What a screen reader says for the node: its name, or the text of the
    label it points at."""
    return node["name"] or node.get("labelled_by", "")


def named(role, name):
    roles = BUTTON_ROLES if role in BUTTON_ROLES else (role,)
    return lambda node: node["role"] in roles and said(node) == name


class Accessibility(WindowTest):
    def test_ScreenReaderReadsTheWindow(self):
        bus = self.listen_as_screen_reader()
        self.start_app(DASHBOARD)
        self.server.wait("ready")

        def window_read():
            application = bus.application(APP_ID)
            frame = application and find(application, named("frame", TITLE))
            return frame and find(frame, named("push button", MENU)) and application
        # GTK names the application by its program name, which is the
        # application id on purpose (X11 class, Wayland app id, desktop entry).
        application = self.wait_for(window_read, "the window and its menu button on the accessibility bus")
        self.assertEqual(application["toolkit"], "GTK")
        [frame] = find_all(application, lambda node: node["role"] == "frame")
        self.assertEqual(frame["name"], TITLE)
        # Every control the window shows has a name a screen reader can say:
        # none is left to the widget's class ("GtkMenuButton").
        for node in find_all(frame, lambda node: "button" in node["role"] and "showing" in node["states"]):
            self.assertTrue(said(node) and not said(node).startswith("Gtk"), node)

        gtk = application["toolkit_version"]
        if version(gtk) < EMBEDS_PAGE_FROM:
            # The page is not there at all: the web view (which GTK 4.8 names
            # by its class) is an empty leaf.
            [view] = find_all(frame, lambda node: node["name"] == "WebKitWebView")
            self.assertNotIn("children", view)
            sys.stderr.write(f"GTK {gtk} cannot embed the web process's accessible tree (GTK 4.14 can): "
                             "the dashboard is not exposed to screen readers here\n")
            return

        def page_read():
            document = find(bus.application(APP_ID) or [], lambda node: node["role"] == "document web")
            return document and find(document, named("push button", "Spustit úlohu")) and document
        document = self.wait_for(page_read, f"the dashboard's own tree inside the window (GTK {gtk})")
        self.assertIsNotNone(find(document, named("heading", "Nástěnka")), document)
        self.assertIsNotNone(find(document, lambda node: node["role"] == "entry" and node["name"] == "Zadání úlohy"),
                             document)
        self.assertEqual([node["name"] for node in find_all(document, lambda node: node["role"] in BUTTON_ROLES)],
                         ["Nainstalovat Claude Code", "Spustit úlohu"])

    @x11_only("keys: xdotool")
    def test_MenuByKeyboard(self):
        # The keyboard starts in the page, in a text field, as it would for
        # a customer who is typing.
        bus = self.listen_as_screen_reader()
        self.start_app("""<input id=field autofocus>
          <script>field.addEventListener('focus', () => report('focused', true));
                  if (document.activeElement === field) report('focused', true);</script>""")
        self.server.wait("focused")
        self.wait_for(self.windows, "the window")

        def menu_item(label):
            found = find_all(self.widgets()["popovers"], lambda w: w.get("text") == label and w.get("mapped"))
            return found[0] if found else None

        def focused_after(key, label):
            self.key(key)
            return self.wait_for(lambda: (menu_item(label) or {}).get("focus"), f"{label} focused after {key}")

        # F10 opens the menu with its first item under the keyboard, which a
        # screen reader reads inside the named menu.
        focused_after("F10", "Celá obrazovka")
        menu = self.wait_for(lambda: find(bus.application(APP_ID) or [], named("menu", MENU)),
                             "the open menu on the accessibility bus")
        self.assertEqual([said(node) for node in find_all(menu, lambda node: node["role"] == "menu item")],
                         ["Celá obrazovka", "O aplikaci Kelvara VORT", "Ukončit"])
        # Arrows move through it; Escape closes it.
        focused_after("Down", "O aplikaci Kelvara VORT")
        focused_after("Down", "Ukončit")
        focused_after("Up", "O aplikaci Kelvara VORT")
        self.key("Escape")
        self.wait_for(lambda: not find_all(self.widgets()["popovers"], lambda w: w.get("mapped")), "the menu closed")

        # Enter chooses: About here, Quit at the end.
        focused_after("F10", "Celá obrazovka")
        focused_after("Down", "O aplikaci Kelvara VORT")
        self.key("Return")

        # The About dialog: GTK names its texts and buttons; its logo is named
        # by us. Escape closes it.
        def about():
            application = bus.application(APP_ID) or []
            found = find_all(application, lambda n: n["role"] == "frame" and n["name"] == "O aplikaci Kelvara VORT"
                             and "showing" in n["states"])
            return found[0] if found else None
        dialog = self.wait_for(about, "the About dialog on the accessibility bus")
        self.assertIsNotNone(find(dialog, named("image", "Logo Kelvara VORT")), dialog)
        self.assertIsNotNone(find(dialog, named("label", "Kelvara VORT")), dialog)
        for node in find_all(dialog, lambda node: "showing" in node["states"]):
            self.assertFalse(said(node).startswith("Gtk"), node)
        self.key("Escape")
        self.wait_for(lambda: not find_all(self.widgets()["windows"], lambda w: w["type"] == "GtkAboutDialog"),
                      "the About dialog closed")
        # Up from the first item wraps round to the last.
        focused_after("F10", "Celá obrazovka")
        focused_after("Up", "Ukončit")
        self.key("Return")
        self.assertEqual(self.app.wait(WAIT), 0)
