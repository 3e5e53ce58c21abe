#!/usr/bin/env python3
"""The table of call edges (call_edges.cpp) on a Wine prefix, in the native
build: the table's program runs on a prefix of three registry files that
this test writes in Wine's form, in a temporary folder of its own, as the
unit tests write theirs (unit/prefix_engine_test.cpp). So a change to the
prefix engine meets the table in the first stage, as a change to the store
does (CTest's call_edges, on a fresh store). The same table runs under Wine
(wine/call_edges_test.py) and on a prefix that Wine made
(wine/prefix_tables_test.py), in the Wine lanes alone.

    on_prefix_test.py --table PATH [unittest arguments]"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

TABLE = None

SUMMARY = r"(^|\n)\d+ passed, 0 failed\n$"

def section(path, lines=""):
    """One key's section as Wine writes it: its line, its #time and `lines`."""
    return "\n[%s] 1703078400\n#time=1d9f0c2a5b3c4d0\n%s" % (path, lines)


def registry_file(root, *sections):
    """A registry file's text: the header with `root`, then `sections`."""
    return ("WINE REGISTRY Version 2\n;; All keys relative to %s\n\n#arch=win64\n" % root +
            "".join(sections))


# The prefix's files: the keys that the predefined keys stand for, and the
# user's Software key, where the table makes its scratch key.
FILES = {
    "system.reg": registry_file(
        r"REGISTRY\\Machine",
        section(r"Software\\Classes\\.txt", '@="txtfile"\n'),
        section(r"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software")),
    "user.reg": registry_file(
        r"REGISTRY\\User\\S-1-5-21-0-0-0-1000",
        section(r"Software\\Wine", '"Version"="win10"\n')),
    "userdef.reg": registry_file(
        r"REGISTRY\\User\\.Default", section(r"Control Panel\\Desktop", '"Wallpaper"=""\n')),
}


class CallEdgesOnPrefixTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vesk-edges-prefix-")
        self.addCleanup(self.folder.cleanup)
        self.prefix = os.path.join(self.folder.name, "prefix")
        self.data = os.path.join(self.folder.name, "data")
        for made in (self.prefix, self.data):
            os.mkdir(made, 0o700)
        for name, text in FILES.items():
            with open(os.path.join(self.prefix, name), "w", encoding="ascii") as f:
                f.write(text)

    def test_every_row_passes_on_the_prefix(self):
        env = dict(os.environ, WINEPREFIX=self.prefix, TMPDIR=self.folder.name,
                   XDG_DATA_HOME=self.data)
        env.pop("VESK_REGISTRY", None)
        done = subprocess.run([TABLE], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        report = done.stdout.decode("latin-1")
        self.assertEqual(0, done.returncode, report + done.stderr.decode("latin-1"))
        self.assertRegex(report, SUMMARY)
        # It ran on the prefix: no store was made, and the user's file was
        # written anew (the scratch key came and went) with what it held kept
        # and nothing of the scratch tree left.
        self.assertEqual([], os.listdir(self.data))
        with open(os.path.join(self.prefix, "user.reg"), encoding="ascii") as f:
            user = f.read()
        self.assertNotEqual(FILES["user.reg"], user)
        self.assertNotIn("VeskCallEdges", user)
        self.assertRegex(user, r'\n\[Software\\\\Wine\] \d+\n#time=1d9f0c2a5b3c4d0\n"Version"="win10"\n')

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    options, rest = parser.parse_known_args()
    TABLE = options.table
    unittest.main(argv=[sys.argv[0], *rest])
