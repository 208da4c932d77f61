"""Processes as /proc shows them, and stopping one."""

import os
import subprocess
import time


def stop(process, timeout=20):
    """Ends a started process, politely first; a no-op once it has ended."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _stats():
    """{pid: (name, state letter, parent)} of every process /proc shows. The
    name is the kernel's, cut to 15 characters ("WebKitWebProces")."""
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue
        fields = tail.split()
        stats[int(entry)] = (head.split("(", 1)[1], fields[0], int(fields[1]))
    return stats


def tree(pid):
    """{pid: name} of `pid` and every process below it, at any depth."""
    stats = _stats()
    children = {}
    for child, (_, _, parent) in stats.items():
        children.setdefault(parent, []).append(child)
    found, todo = {}, [pid]
    while todo:
        p = todo.pop()
        found[p] = stats.get(p, ("",))[0]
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


def wait_for_reaped_children(pid, timeout):
    """{pid: name} of the children of `pid` that are still zombies after
    `timeout` seconds: ended, and never collected by their parent. A child
    that has just ended is a zombie until its reaper gets to it, so this
    polls; it returns at the first look when there is none."""
    deadline = time.monotonic() + timeout
    while True:
        zombies = {child: name for child, (name, state, parent) in _stats().items()
                   if parent == pid and state == "Z"}
        if not zombies or time.monotonic() > deadline:
            return zombies
        time.sleep(0.1)


def alive(pid):
    """True while `pid` runs; a zombie waiting for its reaper counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone between the open and the read: reaped meanwhile.
        return False


def free_uid(first, last):
    """A user id from `first` to `last` that owns no process now, for a test
    that runs a program as an ordinary user: a process limit counts every
    process of that user on the machine, and a test's own kills must reach
    nobody else's. Each suite passes a range of its own; None when all are
    busy."""
    owners = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                owners.add(os.stat(f"/proc/{entry}").st_uid)
            except OSError:
                pass
    return next((uid for uid in range(first, last + 1) if uid not in owners), None)
