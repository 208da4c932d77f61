"""scripts/lib/ctest-twice, which scripts/test runs every preset's suite
with, on a small CTest project of its own: a test that passes only on its
second try passes the suite but is counted and kept in flaky.txt with the
end of its first failure; one that fails twice fails the suite, and is not
counted as flaky."""

import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CTEST_TWICE = ROOT / "scripts" / "lib" / "ctest-twice"

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(flakes NONE)
enable_testing()
foreach(name ${TESTS})
  add_test(NAME ${name} COMMAND sh "${CMAKE_SOURCE_DIR}/${name}.sh")
endforeach()
"""
PRESETS = """{"version": 6,
 "configurePresets": [{"name": "p", "binaryDir": "${sourceDir}/build"}],
 "testPresets": [{"name": "p", "configurePreset": "p", "output": {"outputOnFailure": true}}]}
"""
SCRIPTS = {
    "steady": "echo fine\n",
    # Fails on its first run, after more lines than flaky.txt keeps.
    "once": 'mark="$(dirname "$0")/once.ran"\n'
            '[ -e "$mark" ] && { echo second; exit 0; }\n'
            ': > "$mark"\n'
            "for i in $(seq 1 40); do echo \"line $i\"; done\n"
            "echo 'cannot open display: :1' >&2\n"
            "exit 1\n",
    "broken": "echo broken; exit 1\n",
}


class CtestTwice(unittest.TestCase):
    def suite(self, *tests):
        """(exit status, output, flaky.txt) of the helper on a project of `tests`."""
        folder = tempfile.mkdtemp(prefix="vort-ctest-twice-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        for name, text in {"CMakeLists.txt": PROJECT, "CMakePresets.json": PRESETS}.items():
            pathlib.Path(folder, name).write_text(text)
        for name in tests:
            pathlib.Path(folder, f"{name}.sh").write_text(SCRIPTS[name])
        subprocess.run(["cmake", "--preset", "p", f"-DTESTS={';'.join(tests)}"], cwd=folder, check=True,
                       capture_output=True)
        done = subprocess.run([str(CTEST_TWICE), "p", "build", "-j", "2"], cwd=folder, capture_output=True,
                              text=True)
        flaky = pathlib.Path(folder, "build", "flaky.txt").read_text()
        summary = subprocess.run([str(CTEST_TWICE), "--summary", "build", "missing"], cwd=folder,
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual(summary.splitlines()[0], flaky.splitlines()[0])
        return done.returncode, done.stdout + done.stderr, flaky

    def test_a_test_that_passes_on_its_second_try_is_counted_and_kept(self):
        status, output, flaky = self.suite("steady", "once")
        self.assertEqual(status, 0, output)
        self.assertIn("the failed tests once more, alone", output)
        lines = flaky.splitlines()
        self.assertEqual(lines[:2], ["flaky: 1", "once passed on its second try; its first failure ended:"])
        # The end of the first failure, not its start.
        self.assertEqual(lines[-1], "    cannot open display: :1")
        self.assertEqual(len(lines), 2 + 20)
        self.assertNotIn("line 1\n", flaky)

    def test_a_test_that_fails_twice_fails_the_suite_and_is_not_flaky(self):
        status, output, flaky = self.suite("once", "broken")
        self.assertEqual(status, 1, output)
        self.assertEqual(flaky.splitlines()[:2], ["flaky: 1", "once passed on its second try; its first failure ended:"])
        self.assertNotIn("broken", flaky)

    def test_a_suite_that_passes_at_once_has_no_flakes(self):
        status, output, flaky = self.suite("steady")
        self.assertEqual((status, flaky), (0, "flaky: 0\n"), output)
        self.assertNotIn("once more", output)


if __name__ == "__main__":
    unittest.main()
