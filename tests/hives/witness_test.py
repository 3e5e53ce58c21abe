#!/usr/bin/env python3
"""Whole walks of real hives, read by vesk's hive reader (hive_dump) and by
three witnesses, compared key by key and value by value. The dirty hives are
read as they stand, without their logs, as the witnesses read them.

hivex: each key's path, in the order of its parent's subkey list, and write
time; each value's name, type, size and data, in the order of the key's value
list. Its Python binding is Debian's python3-hivex, for the system's own
Python: run by it.

reglookup: the same keys and values in the same order, each key's write time
to the second, each value's type and its data in reglookup's escaped form
(%XX for bytes outside printable ASCII, "%" and the separators). Left out:
the parts of a path whose name is not printable ASCII (reglookup converts
names to ASCII and prints what fails as raw bytes of whichever form the hive
keeps, Latin-1 or UTF-16, and cuts a name at a NUL), and the data of string
values that are not printable ASCII text padded with NULs (reglookup then
prints the raw bytes). A multi-string's empty strings are left out, as
reglookup prints only the others.

regtree (Samba's): the tree as it prints it, each key's subkeys before its
values, with each value's name, type and data: strings to their first NUL,
DWORD and QWORD in hex, binary data as a prefix, since regtree prints the
whole of the data's cell, slack bytes included. Left out: the data of the
other types (regtree prints "(null)"), and the hives regtree cannot walk
(REGTREE_CANNOT).

Usage: witness_test.py --dump HIVE_DUMP --hives FOLDER"""

import argparse
import datetime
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
CLEAN = ["minimal", "odd_names", "rlenvalue_test_hive", "BCD", "SAM", "SECURITY", "NTUSER.DAT",
         "SYSTEM", "UsrClass.dat", "transactions_NTUSER.DAT", "SYSTEM_B"]

# The hives that regtree cannot walk whole, and why.
REGTREE_CANNOT = {
    # It lists the root key alone, none of the three subkeys with odd names.
    "odd_names": "regtree lists none of its subkeys",
    # It gives a value the whole of its data cell, so an 8-byte REG_QWORD
    # comes with 4 more, and it aborts on its own check of the length.
    "NTUSER.DAT": "REG_QWORD values",
    "SYSTEM": "REG_QWORD values",
    "UsrClass.dat": "REG_QWORD values",
    "transactions_NTUSER.DAT": "REG_QWORD values",
    "SYSTEM_B": "REG_QWORD values",
}

# The names that reglookup and regtree give the value types.
REGLOOKUP_TYPES = ["NONE", "SZ", "EXPAND_SZ", "BINARY", "DWORD", "DWORD_BE", "LINK", "MULTI_SZ",
                   "RSRC_LIST", "RSRC_DESC", "RSRC_REQ_LIST", "QWORD"]
REGTREE_TYPES = ["REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                 "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST",
                 "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"]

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


# A backslash of hive_dump's paths that parts two names, not one of its escapes.
SEPARATOR = re.compile(r"\\(?!x(?:[01][0-9a-f]|5c))")


def unescaped(name):
    """A name of hive_dump's lines as the hive holds it."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda match: chr(int(match.group(1), 16)), name)


class Key:
    """A key of hive_dump's walk: its names from the root, write time, values
    (name, type, size, data) and subkeys."""

    def __init__(self, names, written):
        self.names, self.written, self.values, self.subkeys = names, written, [], []


def reader_tree(path):
    """The root of the hive at `path` as hive_dump walks it, and its keys in
    the order of the walk."""
    status, lines = reader_dump(path)
    assert status == 0, lines[-1:]
    keys, ancestors = [], []
    for line in lines:
        if line.startswith("K "):
            key_path, written = line[2:].rsplit(" ", 1)
            key = Key([unescaped(part) for part in SEPARATOR.split(key_path)[1:]], int(written))
            del ancestors[len(key.names):]
            if ancestors:
                ancestors[-1].subkeys.append(key)
            ancestors.append(key)
            keys.append(key)
        elif line.startswith("V "):
            name, value_type, size, data = line[2:].rsplit(" ", 3)
            keys[-1].values.append((unescaped(name), int(value_type), int(size),
                                    bytes.fromhex(data)))
    return keys[0], keys


def printable(text):
    """Whether `text` is printable ASCII, which reglookup prints as it is."""
    return all(32 <= ord(c) < 127 for c in text)


def quoted(data, special):
    """Bytes or text as reglookup prints them: %XX for what is not printable
    ASCII, for "%" and for the characters of `special`."""
    codes = data if isinstance(data, bytes) else [ord(c) for c in data]
    return "".join(chr(c) if 32 <= c < 127 and chr(c) not in "%" + special else "%%%02X" % c
                   for c in codes)


def text_of(size, data):
    """The UTF-16 text of string data, or None where it is more than text
    padded with NULs."""
    text = data.decode("utf-16-le", "replace").rstrip("\0")
    return text if text.encode("utf-16-le").ljust(size, b"\0") == data else None


def reglookup_data(value_type, size, data):
    """What reglookup prints for a value's data, or None where the form is
    not known for sure."""
    if size == 0:
        return "(null)"
    if value_type in (1, 2, 6):
        text = text_of(size, data)
        return quoted(text, ',"') if text is not None and printable(text) else None
    if value_type == 7:
        text = text_of(size, data)
        if text is None or not printable(text.replace("\0", "")):
            return None
        return "|".join(quoted(part, ',"|') for part in text.split("\0") if part)
    if value_type in (4, 5):
        return "0x%08X" % int.from_bytes(data[:4].ljust(4, b"\0"),
                                         "little" if value_type == 4 else "big")
    if value_type == 11:
        return "0x%016X" % int.from_bytes(data, "little")
    return quoted(data, ',"' if value_type < len(REGLOOKUP_TYPES) else ',"|')


def reglookup_rows(path):
    """reglookup's rows for the hive at `path`: path, type, data, write time."""
    done = subprocess.run(["reglookup", "-H", path], capture_output=True, check=True)
    return [row.split(",") for row in done.stdout.decode("ascii", "replace").splitlines()]


def regtree_value(depth, value):
    """regtree's line for a value of a key at `depth`, and whether its data
    is only the line's prefix (binary data, printed with its cell's slack)."""
    name, value_type, size, data = value
    type_name = REGTREE_TYPES[value_type] if value_type < len(REGTREE_TYPES) else "Unknown"
    line = " " * (depth + 1) + name + " = " + type_name + " : "
    if value_type in (1, 2):
        return line + data.decode("utf-16-le", "replace").split("\0")[0], False
    if value_type == 4:
        return line + "0x%08x" % int.from_bytes(data[:4].ljust(4, b"\0"), "little"), False
    if value_type == 11:
        return line + "0x%016x" % int.from_bytes(data, "little"), False
    if value_type == 3:
        return line + data.hex().upper(), True
    return line + "(null)", False


def regtree_lines(key):
    """The lines that regtree prints for `key` and below: (line, prefix only)."""
    depth = len(key.names)
    yield " " * depth + (key.names[-1] if key.names else ""), False
    for subkey in key.subkeys:
        yield from regtree_lines(subkey)
    for value in key.values:
        yield regtree_value(depth, value)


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

    def test_whole_walks_agree_with_reglookup(self):
        for name in CLEAN:
            with self.subTest(hive=name):
                path = os.path.join(ARGS.hives, name)
                _, keys = reader_tree(path)
                rows = iter(reglookup_rows(path))
                for key in keys:
                    where = "\\" + "\\".join(key.names)
                    written = datetime.datetime(1601, 1, 1) + datetime.timedelta(
                        microseconds=key.written // 10)
                    expected = [(key.names, "KEY", "", written.strftime("%Y-%m-%d %H:%M:%S"))]
                    for value_name, value_type, size, data in key.values:
                        type_name = (REGLOOKUP_TYPES[value_type] if value_type < len(REGLOOKUP_TYPES)
                                     else "0x%08X" % value_type)
                        expected.append((key.names + [value_name], type_name,
                                         reglookup_data(value_type, size, data), ""))
                    for names, type_name, data, written in expected:
                        row = next(rows, None)
                        self.assertIsNotNone(row, "reglookup ends before key %s" % where)
                        their_names = row[0].split("/")[1:] if row[0] != "/" else []
                        self.assertEqual(len(their_names), len(names), "key %s: %s" % (where, row[0]))
                        for ours, theirs in zip(names, their_names):
                            if printable(ours):
                                self.assertEqual(quoted(ours, ',"/'), theirs, "key %s" % where)
                        self.assertEqual(row[1], type_name, "key %s: %s" % (where, row[0]))
                        if data is not None:
                            self.assertEqual(",".join(row[2:-1])[:2000], data[:2000],
                                             "key %s: %s" % (where, row[0]))
                        self.assertEqual(row[-1], written, "key %s" % where)
                self.assertIsNone(next(rows, None), "reglookup finds more than the reader")

    def test_whole_walks_agree_with_regtree(self):
        for name in CLEAN:
            if name in REGTREE_CANNOT:
                continue
            with self.subTest(hive=name):
                path = os.path.join(ARGS.hives, name)
                root, _ = reader_tree(path)
                done = subprocess.run(["regtree", "-F", path], capture_output=True, check=True)
                theirs = done.stdout.decode("utf-8", "replace").splitlines()
                ours = list(regtree_lines(root))
                for index, ((line, prefix), their_line) in enumerate(zip(ours, theirs)):
                    same = their_line.startswith(line) if prefix else their_line == line
                    self.assertTrue(same, "line %d of regtree's walk: %r, expected %r"
                                    % (index + 1, their_line[:200], line[:200]))
                self.assertEqual(len(theirs), len(ours))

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
    missing = [tool for tool in ["reglookup", "regtree"] if shutil.which(tool) is None]
    if hivex is None:
        missing.append("python3-hivex for " + sys.executable)
    if missing:
        if os.environ.get("CI") == "true":
            print("missing (scripts/install-deps native):", ", ".join(missing))
            return 1
        print("SKIPPED: not installed:", ", ".join(missing))
        return 77
    unittest.main(argv=[sys.argv[0]] + rest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
