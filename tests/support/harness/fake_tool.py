"""A stand-in for the `claude` tool: a /bin/sh script whose body the caller
writes, at ~/.local/bin/claude of a throwaway home, the first place the
program looks for the tool. (The C++ suites' counterpart, which also records
every call, is tests/support/fake_claude.hpp.)"""

import os


def install_fake_claude(home, body):
    """Writes the script into `home` and returns its path."""
    path = os.path.join(home, ".local", "bin", "claude")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path
