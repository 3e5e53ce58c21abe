"""The table of call edges (tests/edges/call_edges.cpp), built for Windows,
against Wine's registry functions in the test prefix: every row must give the
answer that was measured there."""

import unittest

import wine_env


class CallEdgesTest(unittest.TestCase):
    def test_every_row_gives_the_measured_answer(self):
        run = wine_env.wine(wine_env.windows_program("call_edges.exe"), [])
        report = run.out.replace(b"\r\n", b"\n").decode("latin-1")
        self.assertEqual(0, run.status, report + run.err.decode("latin-1"))
        self.assertRegex(report, r"(^|\n)\d+ passed, 0 failed\n$")


if __name__ == "__main__":
    unittest.main()
