#!/usr/bin/env python3
"""Whole walks of real hives, read by vesk's hive reader (hive_dump) and by
hivex, compared key by key and value by value: each key's path, in the order
of its parent's subkey list, and write time; each value's name, type, size
and data, in the order of the key's value list. The dirty hives are read as
they stand, without their logs, as hivex reads them. reglookup, a second
witness, finds as many keys and values, and the same key paths. hivex's
Python binding is Debian's python3-hivex, for the system's own Python: run
by it.

Usage: witness_test.py --dump HIVE_DUMP --hives FOLDER"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

try:
    import hivex
except ImportError:  # a Python of its own (pyenv) that the binding is not for
    hivex = None

# The hives that hivex reads whole, with the figure the base block gives.
CLEAN = ["minimal", "special", "rlenvalue_test_hive", "BCD", "SAM", "SECURITY", "NTUSER.DAT",
         "SYSTEM", "UsrClass.dat", "transactions_NTUSER.DAT", "SYSTEM_B"]

ARGS = None


def escaped(name):
    """A name as hive_dump prints it: UTF-8 with bytes below 32 and \\ as \\xNN;
    <1113> where UTF-8 cannot carry it."""
    try:
        raw = name.encode("utf-8")
    except UnicodeEncodeError:
        return "<1113>"
    out = bytearray()
    for byte in raw:
        if byte < 32 or byte == 0x5C:
            out += b"\\x%02x" % byte
        else:
            out.append(byte)
    return out.decode("utf-8")


def hivex_dump(path):
    """The lines of hive_dump's form for the hive at `path`, as hivex reads it."""
    h = hivex.Hivex(path)
    lines = []

    def walk(node, key_path):
        lines.append("K %s %d" % (key_path, h.node_timestamp(node)))
        for value in h.node_values(node):
            value_type, data = h.value_value(value)
            _, size = h.value_type(value)
            lines.append("V %s %d %d %s" % (escaped(h.value_key(value)), value_type, size,
                                            data.hex()))
        for child in h.node_children(node):
            walk(child, key_path + "\\" + escaped(h.node_name(child)))

    walk(h.root(), "")
    return lines


def reader_dump(path):
    """The lines that hive_dump prints for the hive at `path`."""
    done = subprocess.run([ARGS.dump, path], capture_output=True, check=False)
    return done.returncode, done.stdout.decode("utf-8").splitlines()


class WitnessTest(unittest.TestCase):
    def test_whole_walks_agree_with_hivex(self):
        for name in CLEAN:
            with self.subTest(hive=name):
                path = os.path.join(ARGS.hives, name)
                status, ours = reader_dump(path)
                self.assertEqual(status, 0, ours[-1:] if ours else "no output")
                theirs = hivex_dump(path)
                for index, (a, b) in enumerate(zip(ours, theirs)):
                    self.assertEqual(a[:2000], b[:2000], "line %d of the walk" % (index + 1))
                self.assertEqual(len(ours), len(theirs))
                self.assertGreater(len(ours), 0)

    def test_reglookup_finds_the_same_keys_and_as_many_values(self):
        if shutil.which("reglookup") is None:
            self.skipTest("reglookup is not installed (scripts/install-deps native)")
        # reglookup escapes what is not plain ASCII as %XX (and "/" in a name):
        # compare the paths of plain names, and the counts of all.
        plain = re.compile(r"^[A-Za-z0-9 _.{}()-]*$")

        def plain_paths(paths):
            return {path for path in paths if all(plain.match(part) for part in path)}

        for name in ["NTUSER.DAT", "SYSTEM", "SAM", "BCD", "UsrClass.dat"]:
            with self.subTest(hive=name):
                path = os.path.join(ARGS.hives, name)
                done = subprocess.run(["reglookup", "-H", path], capture_output=True, check=True)
                rows = [row.split(",") for row in done.stdout.decode("ascii", "replace").splitlines()]
                keys = [tuple(row[0].split("/")[1:]) if row[0] != "/" else () for row in rows
                        if row[1:2] == ["KEY"]]
                _, ours = reader_dump(path)
                our_keys = [tuple(line[2:].rsplit(" ", 1)[0].split("\\")[1:])
                            for line in ours if line.startswith("K ")]
                self.assertEqual(len(keys), len(our_keys))
                self.assertEqual(len(rows) - len(keys), sum(1 for l in ours if l.startswith("V ")))
                self.assertEqual(plain_paths(keys), plain_paths(our_keys))
                self.assertGreater(len(plain_paths(keys)), len(keys) // 2)

    def test_root_keys_as_known(self):
        # The figures that the hives' README gives.
        _, lines = reader_dump(os.path.join(ARGS.hives, "SYSTEM"))
        top = [line.split(" ")[1][1:] for line in lines
               if line.startswith("K \\") and line.count("\\") == 1]
        self.assertEqual(top, ["ControlSet001", "ControlSet002", "MountedDevices", "RNG",
                               "Select", "Setup", "Software", "WPA"])
        select = lines.index(next(l for l in lines if l.startswith("K \\Select ")))
        current = next(l for l in lines[select:] if l.startswith("V Current "))
        self.assertEqual(current.split(" ")[4], "01000000")

    def test_damaged_hive_is_refused_with_its_offset(self):
        status, lines = reader_dump(os.path.join(ARGS.hives, "corrupted_system_hive"))
        self.assertEqual(status, 1)
        self.assertRegex(lines[-1], r"^E 1009 The registry hive .*corrupted_system_hive is "
                                    r"damaged at offset 0x[0-9a-f]+: ")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--hives", required=True)
    ARGS, rest = parser.parse_known_args()
    if hivex is None:
        if os.environ.get("CI") == "true":
            print("python3-hivex is missing (scripts/install-deps native)")
            return 1
        print("SKIPPED: python3-hivex is not installed for", sys.executable)
        return 77
    unittest.main(argv=[sys.argv[0]] + rest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
