"""docs/life-of-a-call.md names files and functions as a newcomer follows
them: each file it names exists, and each function, type or member it names
in a table cell that names files is in one of those files. A rename that
forgets the map fails here."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MAP = ROOT / "docs" / "life-of-a-call.md"
PATH = re.compile(r"^src/[\w/.-]+$")
# Code names: snake_case with an underscore, CamelCase, or Type::member.
NAME = re.compile(r"^(?:[A-Za-z_]\w*::)?(?:[a-z]+_[a-z_]+|[A-Z][a-z]+[A-Z]\w*|[A-Z][a-z]+)$")


def cells(text):
    for line in text.splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            yield from line.strip("|").split("|")


class CallMap(unittest.TestCase):
    def test_EveryFileAndNameItGivesIsThere(self):
        sources = {p: p.read_text(errors="replace") for p in (ROOT / "src").rglob("*") if p.is_file()}
        missing = []
        for cell in cells(MAP.read_text()):
            tokens = re.findall(r"`([^`]+)`", cell)
            files = [ROOT / t for t in tokens if PATH.match(t)]
            missing += [f"no file {f.relative_to(ROOT)}" for f in files if not f.exists()]
            if not files:
                continue  # names alone in a cell are the page's or the browser's
            text = "\n".join(sources.get(f, "") for f in files)
            for token in tokens:
                if PATH.match(token) or not NAME.match(token):
                    continue
                # The last part of Type::member, as it is spelt in code.
                if not re.search(rf"\b{re.escape(token.split('::')[-1])}\b", text):
                    missing.append(f"{token} is in none of {', '.join(str(f.relative_to(ROOT)) for f in files)}")
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
