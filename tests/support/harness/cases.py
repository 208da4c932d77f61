"""Lists the test methods of the *_test.py files in a folder as unittest
finds and runs them, one line each, with the display kinds it runs under:

    python3 -m harness.cases tests/e2e
    page_api_test.PageApi.test_StatusAnswers x11 wayland

CMake registers one CTest case per method and kind from this list, so a new
method is registered the moment it is written, and a file that does not load
fails the listing (and with it the configure step) instead of running nothing."""

import sys
import unittest

from harness import display


def cases(folder):
    loader = unittest.TestLoader()
    suite = loader.discover(folder, pattern="*_test.py", top_level_dir=folder)
    if loader.errors:
        raise SystemExit("".join(loader.errors))
    found = []
    todo = [suite]
    while todo:
        item = todo.pop(0)
        if isinstance(item, unittest.TestSuite):
            todo.extend(item)
        else:
            method = getattr(type(item), item._testMethodName)
            found.append((item.id(), display.kinds_of(method)))
    return found


def main():
    listed = cases(sys.argv[1])
    if not listed:
        raise SystemExit(f"no test methods in {sys.argv[1]}")
    for name, kinds in listed:
        print(name, *kinds)


if __name__ == "__main__":
    main()
