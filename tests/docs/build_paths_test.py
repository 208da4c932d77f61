#!/usr/bin/env python3
"""Every program that the scripts, benchmarks and documents run out of a
build folder (build/<preset>/<source folder>/<target>) must still be built
there: the source folder must exist and its CMakeLists.txt must add that
executable. A folder renamed in the source tree otherwise breaks the README's
own commands without any compiler noticing."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCANNED = ["scripts", "bench", "docs", "README.md", ".ci", "packaging"]
# build/<preset>/... or the scripts' "$build/..." for build/<preset>.
PATH = re.compile(r"(?:\$build|\bbuild/[a-z]+)/((?:[A-Za-z0-9_.-]+/)*)([A-Za-z0-9_.-]+)")


def files():
    for entry in SCANNED:
        path = os.path.join(ROOT, entry)
        if os.path.isfile(path):
            yield path
        for folder, _, names in os.walk(path):
            for name in names:
                yield os.path.join(folder, name)


def main():
    problems, checked = [], 0
    for path in files():
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        for match in PATH.finditer(text):
            folder, target = match.group(1).rstrip("/"), match.group(2)
            cmake = os.path.join(ROOT, folder, "CMakeLists.txt")
            if not folder or not os.path.isfile(cmake):
                continue  # not a program's build location (state/, screenshots/, ...)
            checked += 1
            # build/fuzz/fuzz/fuzz_"$t": a name that a variable completes.
            end = "" if text[match.end():match.end() + 2] in ('"$', "${") or text[match.end():match.end() + 1] == "$" \
                else r"[\s)]"
            with open(cmake, encoding="utf-8") as f:
                if not re.search(r"add_executable\(\s*" + re.escape(target) + end, f.read()):
                    where = os.path.relpath(path, ROOT)
                    problems.append(f"{where}: {match.group(0)}: {folder}/CMakeLists.txt builds no {target}")
        # A source folder that no longer exists at all.
        for match in re.finditer(r"(?:\$build|\bbuild/[a-z]+)/src/([A-Za-z0-9_-]+)/", text):
            if not os.path.isfile(os.path.join(ROOT, "src", match.group(1), "CMakeLists.txt")):
                problems.append(f"{os.path.relpath(path, ROOT)}: {match.group(0)}: no folder src/{match.group(1)}")
    for problem in problems:
        print(problem)
    print(f"{checked} build paths checked")
    return 1 if problems or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
