"""Each room of src/ includes headers of its own and of the rooms below it
only, so that data flows one way: the base (what every room uses) <- the
driver (claude) <- the intake <- the programs' options <- the page room and
vort-bridge (each on its own) <- the window (gtk). The link order would let a
header from a room above slip in unnoticed; this reads every #include
instead. The generated settings header is for the programs' main.cpp files
alone (every library is built once per build tree)."""

import pathlib
import re
import sys
import unittest

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
FLOOR = ["base", "claude", "intake", "options"]
MAY_INCLUDE = {
    **{room: set(FLOOR[:FLOOR.index(room) + 1]) for room in FLOOR},
    "page": {*FLOOR, "page"},
    "bridge": {*FLOOR, "bridge"},
    "gtk": {*FLOOR, "page", "gtk"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".mm") or not path.is_file():
            continue
        room = path.relative_to(src).parts[0]
        allowed = MAY_INCLUDE.get(room)
        if allowed is None:
            found.append(f"{path.relative_to(src)}: a room this check does not know")
            continue
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            top = header.split("/")[0]
            if header == "kelvara_vort/settings.hpp":
                if path.name != "main.cpp":
                    found.append(f"{path.relative_to(src)}: the settings header outside a program's main.cpp")
            elif "/" not in header:
                continue  # beside the file: generated next to it, or the room's own
            elif top not in allowed:
                found.append(f"{path.relative_to(src)}: includes {header} from the room {top}, above its own")
    return found


class Rooms(unittest.TestCase):
    def test_NoRoomIncludesARoomAboveItsOwn(self):
        self.assertEqual(violations(SRC), [])

    def test_TheCheckSeesAViolation(self):
        # The rule itself, on a tree of its own.
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            root = pathlib.Path(tree)
            (root / "intake").mkdir()
            (root / "intake" / "x.cpp").write_text('#include "page/page_outbox.hpp"\n#include "base/result.hpp"\n')
            (root / "base").mkdir()
            (root / "base" / "z.hpp").write_text('#include "claude/answer.hpp"\n#include "base/result.hpp"\n')
            (root / "bridge").mkdir()
            (root / "bridge" / "y.cpp").write_text('#include "kelvara_vort/settings.hpp"\n')
            self.assertEqual(violations(root), [
                "base/z.hpp: includes claude/answer.hpp from the room claude, above its own",
                "bridge/y.cpp: the settings header outside a program's main.cpp",
                "intake/x.cpp: includes page/page_outbox.hpp from the room page, above its own",
            ])


if __name__ == "__main__":
    unittest.main()
