#!/usr/bin/env python3
"""Whole walks of the real hives that Windows wrote (tests/data/hives, see its
NOTICE.md), each shown by vesk as a lone hive and walked key by key, value by
value through the stand-in by the e2e fixture, against the same walk by
hivex: the same keys and values, in the same order, with the same types and
data. Where vesk cannot hand a value out through the 8-bit functions (text
that UTF-8 cannot carry: 1113; data longer than the fixture's buffer: 234;
a key whose name holds a zero, which the 8-bit functions cannot open: 2)
the fixture says so in its place, and the row is checked to be such a value.

And the three dirty hives: without their logs read as the files stand, as
hivex reads them; with their logs beside them read otherwise (the logs
replayed in memory), and no file written.

Usage: real_hives_test.py --fixture PATH"""

import argparse
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import installation  # noqa: F401  (makes hivex importable)
import hivex

FIXTURE = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "hives")
# The clean hives that Windows wrote; the dirty ones read otherwise than
# hivex, which ignores their logs, and the damaged one is refused in places.
HIVES = ("SYSTEM.xz", "NTUSER.DAT.xz", "SAM.xz", "SECURITY.xz", "BCD.xz", "odd_names",
         "rlenvalue_test_hive")
TEXT_TYPES = (1, 2, 7)
FIXTURE_DATA = 65536   # the most data the fixture's walk takes
FIXTURE_NAME = 16384   # the longest value name it takes, in bytes


def hexed(data):
    return data.hex() if data else "-"


def utf8_of(units_bytes):
    """The UTF-8 of UTF-16 bytes as the stand-in hands text out (an odd last
    byte dropped), or None where UTF-8 cannot carry it (a lone surrogate)."""
    text = units_bytes[:len(units_bytes) // 2 * 2].decode("utf-16-le", errors="surrogatepass")
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return None


def hivex_walk(path):
    """The fixture's walk of the hive's root, as hivex reads the file: lines
    of (kind, path, name, type, data), and for each value vesk cannot hand
    out, why ("1113", "234")."""
    h = hivex.Hivex(path)
    lines = []

    def walk(node, names):
        key = "\\".join(names).encode("utf-8")
        if names and "\0" in names[-1]:
            # The 8-bit functions end a key's name at its first zero: the
            # fixture cannot open it, and says so in its place.
            lines.append(("failed", hexed(key), "RegOpenKeyA", "2"))
            return
        lines.append(("key", hexed(key)))
        for value in h.node_values(node):
            type_code, data = h.value_value(value)
            name = h.value_key(value).encode("utf-8")
            if type_code in TEXT_TYPES:
                data = utf8_of(data)
            if data is None:
                lines.append(("unshown", hexed(key), "1113"))
            elif len(data) > FIXTURE_DATA or len(name) > FIXTURE_NAME:
                lines.append(("unshown", hexed(key), "234"))
            else:
                lines.append(("value", hexed(key), hexed(name), str(type_code), hexed(data)))
        for child in h.node_children(node):
            walk(child, names + [h.node_name(child)])

    walk(h.root(), [])
    return lines


def vesk_walk(path):
    """The fixture's walk through vesk of the lone hive at `path`, which is
    named "hive" and so shown as HKEY_USERS\\hive."""
    env = dict(os.environ, VESK_WINDOWS=path)
    for variable in ("VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS_USER"):
        env.pop(variable, None)
    done = subprocess.run([FIXTURE, "walk", "HKU\\hive"], capture_output=True, env=env,
                          check=False)
    return [tuple(line.decode().split(" ")) for line in done.stdout.splitlines()], done.stderr


def comparable(lines):
    """The walk with each key's values from its first unshown one on left out,
    since the fixture's walk stops a key's values there."""
    kept, stopped = [], None
    for line in lines:
        if line[0] == "key":
            stopped = None
        if line[0] in ("unshown", "failed") and stopped is None:
            stopped = line[1]
            kept.append(("stopped", line[1], line[-1]))
            continue
        if line[0] in ("value", "unshown") and stopped == line[1]:
            continue
        kept.append(line)
    return kept


class HiveFolderTest(unittest.TestCase):
    """A test with a temporary folder of its own for the hives it unpacks."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-hives-")

    def tearDown(self):
        shutil.rmtree(self.folder)


class RealHivesTest(HiveFolderTest):
    def unpacked(self, name):
        path = os.path.join(self.folder, "hive")
        source = os.path.join(DATA, name)
        opener = lzma.open if name.endswith(".xz") else open
        with opener(source, "rb") as packed, open(path, "wb") as out:
            shutil.copyfileobj(packed, out)
        return path

    def test_walks_match_hivex(self):
        for name in HIVES:
            if not os.path.exists(os.path.join(DATA, name)):
                self.fail("missing test hive %s" % name)
            with self.subTest(name):
                path = self.unpacked(name)
                expected = comparable(hivex_walk(path))
                got, err = vesk_walk(path)
                got = comparable(got)
                self.assertEqual(b"", err)
                self.assertGreater(len(got), 1)
                # The first difference, not the whole walk.
                for index, (want, have) in enumerate(zip(expected, got)):
                    if want[0] == "stopped" and have[0] == "stopped":
                        self.assertEqual(want[1:], have[1:], "line %d" % index)
                        continue
                    self.assertEqual(want, have, "line %d" % index)
                self.assertEqual(len(expected), len(got))


# The dirty hives of the test data with their logs, as the files are named.
DIRTY = (("UsrClass.dat.xz", ("UsrClass.dat.LOG1.xz", "UsrClass.dat.LOG2.xz")),
         ("SYSTEM_B.xz", ("SYSTEM_B.LOG1.xz", "SYSTEM_B.LOG2.xz")),
         ("transactions_NTUSER.DAT.xz",
          ("transactions_ntuser.dat.log1.xz", "transactions_ntuser.dat.log2.xz")))


def contents(folder):
    """{name: bytes} of every file in `folder`."""
    files = {}
    for entry in os.listdir(folder):
        with open(os.path.join(folder, entry), "rb") as f:
            files[entry] = f.read()
    return files


class DirtyHivesTest(HiveFolderTest):
    def unpack_to(self, name, path):
        with lzma.open(os.path.join(DATA, name), "rb") as packed, open(path, "wb") as out:
            shutil.copyfileobj(packed, out)

    def test_a_dirty_hive_is_read_with_its_logs_and_as_it_stands_without(self):
        for name, logs in DIRTY:
            with self.subTest(name):
                # Without its logs: the file as it stands, as hivex reads it.
                alone = os.path.join(self.folder, "alone")
                os.mkdir(alone)
                self.unpack_to(name, os.path.join(alone, "hive"))
                got, err = vesk_walk(os.path.join(alone, "hive"))
                self.assertEqual(b"", err)
                self.assertEqual(comparable(hivex_walk(os.path.join(alone, "hive"))),
                                 comparable(got))
                # With them, named as Windows names them beside it: what the
                # logs hold is read too, and nothing is written.
                beside = os.path.join(self.folder, "beside")
                os.mkdir(beside)
                self.unpack_to(name, os.path.join(beside, "hive"))
                for number, log in enumerate(logs, 1):
                    self.unpack_to(log, os.path.join(beside, "hive.LOG%d" % number))
                before = contents(beside)
                replayed, err = vesk_walk(os.path.join(beside, "hive"))
                self.assertEqual(b"", err)
                self.assertNotEqual(comparable(got), comparable(replayed))
                self.assertEqual(before, contents(beside))
                shutil.rmtree(alone)
                shutil.rmtree(beside)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    options, rest = parser.parse_known_args()
    FIXTURE = os.path.abspath(options.fixture)
    unittest.main(argv=[sys.argv[0]] + rest)
