"""The native program's tables on a Wine prefix: the end-to-end case table
(tests/e2e/cases.py, run by run_e2e.py --target prefix) and the table of call
edges (tests/edges/call_edges.cpp), each run by the Linux build on a fresh
copy of this lane's prefix's registry, which Wine made and saved for it. The
same tables run unchanged on the store (CTest) and under Wine
(call_edges_test.py, and scripts/test-windows's end-to-end run); a row that a
prefix must answer otherwise says why."""

import os
import subprocess
import sys
import tempfile
import unittest

import wine_env

SUMMARY = r"(^|\n)\d+ passed, 0 failed\n$"


class PrefixTablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="vesk-prefix-tables-")
        cls.prefix = wine_env.save_registry(os.path.join(cls.folder.name, "prefix"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_end_to_end_table(self):
        build = wine_env.NATIVE_BUILD
        done = subprocess.run(
            [sys.executable, os.path.join(wine_env.ROOT, "tests", "e2e", "run_e2e.py"),
             "--target", "prefix", "--vesk", os.path.join(build, "vesk"),
             "--fixture", os.path.join(build, "tests", "e2e", "vesk_fixture"),
             "--version-header", os.path.join(build, "generated", "version.h")],
            env=dict(os.environ, WINEPREFIX=self.prefix), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        report = done.stdout.decode("latin-1")
        self.assertEqual(0, done.returncode, report + done.stderr.decode("latin-1"))
        self.assertRegex(report, SUMMARY)

    def test_call_edges(self):
        native = wine_env.NativeVesk(self.prefix)
        try:
            run = native.run_program(os.path.join("tests", "edges", "call_edges"), [])
        finally:
            native.close()
        report = run.out.decode("latin-1")
        self.assertEqual(0, run.status, report + run.err.decode("latin-1"))
        self.assertRegex(report, SUMMARY)


if __name__ == "__main__":
    unittest.main()
