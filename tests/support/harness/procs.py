"""Processes as /proc shows them, and stopping one."""

import os
import subprocess


def stop(process, timeout=20):
    """Ends a started process, politely first; a no-op once it has ended."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def tree(pid):
    """{pid: name} of `pid` and every process below it, at any depth. The
    name is the kernel's, cut to 15 characters ("WebKitWebProces")."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue
        names[int(entry)] = head.split("(", 1)[1]
        parents[int(entry)] = int(tail.split()[1])
    children = {}
    for child, parent in parents.items():
        children.setdefault(parent, []).append(child)
    found, todo = {}, [pid]
    while todo:
        p = todo.pop()
        found[p] = names.get(p, "")
        todo.extend(children.get(p, []))
    return found


def command_line(pid):
    """The arguments of `pid` as /proc holds them (NUL-separated bytes);
    empty once it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def alive(pid):
    """True while `pid` runs; a zombie waiting for its reaper counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone between the open and the read: reaped meanwhile.
        return False
