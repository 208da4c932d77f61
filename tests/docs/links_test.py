"""The documents' links between each other hold: every relative link in the
README, docs/ and devkit/README.md names a file that exists and, with a
#fragment, a heading of that file (as a Markdown renderer makes its anchor:
lower case, punctuation dropped, spaces as hyphens). Pages move; their links
must not rot."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", ROOT / "devkit" / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(page):
    found = set()
    in_code = False
    for line in page.read_text().splitlines():
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.startswith("#"):
            continue
        title = line.lstrip("#").strip().lower()
        title = re.sub(r"[^\w\- ]", "", title)
        found.add(title.replace(" ", "-"))
    return found


def broken():
    problems = []
    for page in PAGES:
        for target in LINK.findall(page.read_text()):
            if re.match(r"^[a-z]+:", target):
                continue  # https:, mailto:
            path, _, fragment = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(ROOT)}: {target}"
            if not linked.exists():
                problems.append(f"{where}: no such file")
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                problems.append(f"{where}: no such heading")
    return problems


class Links(unittest.TestCase):
    def test_EveryRelativeLinkAndHeadingExists(self):
        self.assertEqual(broken(), [])


if __name__ == "__main__":
    unittest.main()
