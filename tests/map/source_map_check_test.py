#!/usr/bin/env python3
"""The map's check (source_map_test.py) on small trees of its own: each kind
of mistake in a row is found, and a true row passes.

    source_map_check_test.py [unittest arguments]"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_map_test  # noqa: E402

# The tree's files: one source, a C++ test and a Python test of it.
FILES = {
    "src/tool.cpp": "int Tool() { return 1; }\n",
    "tests/unit/tool_test.cpp": "TEST(ToolTest, Works) {}\nTEST_F(ToolFixture, Fixed) {}\n",
    "tests/e2e/tool_test.py": ("class ToolRun(unittest.TestCase):\n    def test_runs(self):\n"
                               "        pass\n\n\nclass Other:\n    def test_other(self):\n"
                               "        pass\n"),
}


class SourceMapCheckTest(unittest.TestCase):
    def problems(self, tests_cell, source="`tool.cpp`"):
        """The check's problems for a map of one row."""
        with tempfile.TemporaryDirectory(prefix="vesk-map-") as root:
            for path, text in FILES.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            with open(os.path.join(root, "tests", "README.md"), "w", encoding="utf-8") as f:
                f.write("| source | tests | seam |\n|---|---|---|\n| %s | %s | none |\n"
                        % (source, tests_cell))
            return source_map_test.problems(root)

    def test_rows(self):
        cases = [
            ("`unit/tool_test.cpp`", []),
            ("`unit/tool_test.cpp` (`ToolTest.Works`, `ToolFixture.Fixed`); "
             "`e2e/tool_test.py` (`ToolRun.test_runs`)", []),
            ("`unit/gone_test.cpp`", ["names the test tests/unit/gone_test.cpp, which is not there"]),
            ("`unit/tool_test.cpp` (`ToolTest.Missing`)",
             ["names the test case ToolTest.Missing, which tests/unit/tool_test.cpp does not define"]),
            ("`e2e/tool_test.py` (`ToolTest.Works`)",
             ["names the test case ToolTest.Works, which tests/e2e/tool_test.py does not define"]),
            ("`e2e/tool_test.py` (`ToolRun.test_other`)",
             ["names the test case ToolRun.test_other, which tests/e2e/tool_test.py does not "
              "define"]),
            ("`ToolTest.Works` in `unit/tool_test.cpp`",
             ["names the test case ToolTest.Works after no test file"]),
        ]
        for cell, expected in cases:
            found = self.problems(cell)
            self.assertEqual(len(expected), len(found), (cell, found))
            for want, got in zip(expected, found):
                self.assertIn(want, got, cell)

    def test_sources(self):
        self.assertEqual(["tests/README.md:3 names src/gone.cpp, which is not there",
                          "src/tool.cpp has no row in tests/README.md"],
                         self.problems("`unit/tool_test.cpp`", source="`gone.cpp`"))


if __name__ == "__main__":
    unittest.main()
