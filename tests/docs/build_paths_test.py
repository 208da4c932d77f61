#!/usr/bin/env python3
"""Every program that the scripts, benchmarks and documents run out of a
build folder (build/<preset>/<source folder>/<target>) must still be built
there: the source folder must exist and its CMakeLists.txt must add that
executable (or, for a file named after the version, make it). A folder renamed in the source tree otherwise breaks the README's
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
            where = f"{os.path.relpath(path, ROOT)}: {match.group(0)}"
            cmake = os.path.join(ROOT, folder, "CMakeLists.txt")
            if not folder or not os.path.isfile(cmake):
                # A source folder that no longer exists at all; anything else
                # is not a program's build location (state/, screenshots/, ...).
                if folder.startswith("src/"):
                    problems.append(f"{where}: no folder {folder} with a CMakeLists.txt")
                continue
            checked += 1
            # build/fuzz/fuzz/fuzz_"$t": a name that a variable completes.
            end = "" if text.startswith(('"$', "$"), match.end()) else r"[\s)]"
            with open(cmake, encoding="utf-8") as f:
                rules = f.read()
            # A file of the version's name (the devkit's tarball), which the
            # rules name after the project's version.
            versioned = re.sub(r"\d+\.\d+\.\d+", "${PROJECT_VERSION}", target)
            if not re.search(r"add_executable\(\s*" + re.escape(target) + end, rules) and \
                    (versioned == target or f"/{versioned}\"" not in rules):
                problems.append(f"{where}: {folder}/CMakeLists.txt builds no {target}")
    for problem in problems:
        print(problem)
    print(f"{checked} build paths checked")
    return 1 if problems or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
