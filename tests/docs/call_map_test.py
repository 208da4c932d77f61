"""docs/life-of-a-call.md names files and functions as a newcomer follows
them: each file it names exists, and each function, type, member, constant
or environment variable it names in a table cell that names files is in one
of those files or of those its row's where column names. A rename that
forgets the map fails here. And every source file whose comment sends its
reader to the map is one the map names (itself, or its header or
implementation beside it): the journey is told there, and the pointer must
lead to a stop that is about that file."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MAP = ROOT / "docs" / "life-of-a-call.md"
PATH = re.compile(r"^src/[\w/.-]+$")
# Code names: snake_case with an underscore, CamelCase, camelCase (the page
# scripts'), kConstants, CONSTANT_CASE (environment variables), or
# Type::member.
NAME = re.compile(r"^(?:[A-Za-z_]\w*::)?(?:[a-z]+_[a-z_]+|[A-Z][a-z]+[A-Z]\w*|[A-Z][a-z]+|_*[a-z]+[A-Z]\w*"
                  r"|k[A-Z]\w*|[A-Z][A-Z0-9]*_[A-Z0-9_]+)$")
SOURCES = (".hpp", ".cpp", ".js")


def files_in(cell):
    return [ROOT / t for t in re.findall(r"`([^`]+)`", cell) if PATH.match(t)]


def cells(text):
    """Each table cell with the files its row's where column (the second) names."""
    for line in text.splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            row = line.strip("|").split("|")
            for cell in row:
                yield cell, files_in(row[1] if len(row) > 1 else "")


class CallMap(unittest.TestCase):
    def test_EveryFileAndNameItGivesIsThere(self):
        sources = {p: p.read_text(errors="replace") for p in (ROOT / "src").rglob("*") if p.is_file()}
        missing = []
        for cell, where in cells(MAP.read_text()):
            tokens = re.findall(r"`([^`]+)`", cell)
            files = files_in(cell)
            missing += [f"no file {f.relative_to(ROOT)}" for f in files if not f.exists()]
            if not files:
                continue  # names alone in a cell are the page's or the browser's
            files += [f for f in where if f not in files]
            text = "\n".join(sources.get(f, "") for f in files)
            for token in tokens:
                if PATH.match(token) or not NAME.match(token):
                    continue
                # The last part of Type::member, as it is spelt in code.
                if not re.search(rf"\b{re.escape(token.split('::')[-1])}\b", text):
                    missing.append(f"{token} is in none of {', '.join(str(f.relative_to(ROOT)) for f in files)}")
        self.assertEqual(missing, [])

    def test_EverySourceThatPointsAtTheMapIsOnIt(self):
        named = {pathlib.PurePath(t).with_suffix("") for t in re.findall(r"`(src/[\w/.-]+)`", MAP.read_text())}
        pointing = sorted(p.relative_to(ROOT) for p in (ROOT / "src").rglob("*")
                          if p.suffix in SOURCES and "docs/life-of-a-call.md" in p.read_text(errors="replace"))
        self.assertTrue(pointing)
        self.assertEqual([str(p) for p in pointing if p.with_suffix("") not in named], [])


if __name__ == "__main__":
    unittest.main()
