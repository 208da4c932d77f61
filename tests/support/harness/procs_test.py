"""The window tests' check that the program reaped its children finds a
child nobody waited for, and nothing once it is waited for."""

import os
import subprocess
import time
import unittest

from harness import procs


class ReapedChildren(unittest.TestCase):
    def test_a_child_nobody_waited_for_is_found_until_it_is_waited_for(self):
        child = subprocess.Popen(["true"])
        deadline = time.monotonic() + 30
        while procs.alive(child.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(procs.wait_for_reaped_children(os.getpid(), 0.2), {child.pid: "true"})
        child.wait()
        self.assertEqual(procs.wait_for_reaped_children(os.getpid(), 0), {})


class FreeUid(unittest.TestCase):
    def test_a_uid_that_owns_a_process_is_passed_over(self):
        # This test's own user owns this very process.
        self.assertIsNone(procs.free_uid(os.getuid(), os.getuid()))


if __name__ == "__main__":
    unittest.main()
