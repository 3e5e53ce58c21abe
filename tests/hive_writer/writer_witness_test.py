#!/usr/bin/env python3
"""What the hive writer writes, read back by the programs of the field: for
each case of a table, a copy of a test hive is changed by hive_edit and
committed, then read by hivex (its whole walk must be what the case's changes
make of the original's walk, and vesk's own reader must read the same walk,
key by key and value by value), by hivexml (hivex's own check of every cell),
by hivexget (each value the case set), by reglookup and by Samba's regtree
(the keys and values the case made, where that program reads the original;
Samba's reader stops with an assertion at any index root, even one that
Windows wrote, as in SYSTEM's ControlSet001\Control\CriticalDeviceDatabase,
so it does not witness the case that makes one).
A case on a hive of format 1.3 is written whole; the others through a log.
hivex's Python binding is Debian's python3-hivex, for the system's Python:
run by it.

Usage: writer_witness_test.py --edit HIVE_EDIT --dump HIVE_DUMP --hives FOLDER"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hives"))
from witness_test import escaped, hivex  # noqa: E402  (the reader's witnesses)

ARGS = None

REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4


def fill(size):
    """The data of hive_edit's `fill`."""
    return bytes((i * 7 + 1) % 256 for i in range(size))


# Each case: a hive, and hive_edit's operations on it (a commit is added at the end).
CASES = [
    ("keys and values in a 1.5 hive", "rlenvalue_test_hive", [
        ["key", "New\\Sub\\Deep"],
        ["set", "New\\Sub", "Text", str(REG_SZ), "hello"],
        ["set", "New\\Sub", "", str(REG_SZ), "default"],
        ["set", "New", "Four", str(REG_DWORD), "abcd"],
        ["fill", "New", "Big", str(REG_BINARY), "70000"],
        ["fill", "ModerateValueParent", "3Bytes", str(REG_BINARY), "40"],
    ]),
    ("names that need UTF-16 and names in any case", "rlenvalue_test_hive", [
        ["key", "caf\u00e9\\\u65e5\u672c\u8a9e"],
        ["set", "caf\u00e9", "symbols \u20ac\u2122", str(REG_SZ), "\u00e4\u00f6\u00fc"],
        ["set", "CAF\u00c9", "SYMBOLS \u20ac\u2122", str(REG_DWORD), "wxyz"],
        ["key", "_under"], ["key", "Zed"], ["key", "alpha"],
    ]),
    ("deletions give the hive back", "rlenvalue_test_hive", [
        ["key", "Gone\\Child"], ["fill", "Gone\\Child", "Data", str(REG_BINARY), "30000"],
        ["commit"],
        ["del", "Gone\\Child", "Data"], ["delkey", "Gone\\Child"], ["delkey", "Gone"],
        ["del", "ModerateValueParent", "33Bytes"],
    ]),
    ("a key of 1,200 subkeys under an index root", "rlenvalue_test_hive", [
        ["key", "Many"], ["many", "Many", "1200"],
        ["set", "Many\\k00600", "Here", str(REG_DWORD), "1234"],
    ]),
    ("a Windows 1.5 hive", "SECURITY", [
        ["key", "Policy\\Added"], ["set", "Policy\\Added", "Value", str(REG_SZ), "text"],
        ["delkey", "RXACT"],
    ]),
    ("a Windows 1.3 hive, written whole", "SAM", [
        ["key", "SAM\\Domains\\Added"],
        ["fill", "SAM\\Domains\\Added", "Big", str(REG_BINARY), "20000"],
    ]),
    ("a Windows 1.3 boot hive", "BCD", [
        ["key", "Objects\\New"], ["set", "Description", "KeyName", str(REG_SZ), "renamed"],
    ]),
]


def apply(model, ops):
    """The walk `model` (key path in upper case -> [path, values]) with `ops`
    done as Windows does them: names in any case, a value replaced in place."""
    for op in ops:
        word = op[0]
        path = ("\\" + op[1]) if len(op) > 1 and op[1] else ""
        if word == "key":
            so_far = ""
            for part in op[1].split("\\"):
                so_far += "\\" + part
                model.setdefault(so_far.upper(), [so_far, []])
        elif word == "many":
            for i in range(int(op[2])):
                child = path + "\\k%05d" % i
                model[child.upper()] = [child, []]
        elif word == "delkey":
            del model[path.upper()]
        elif word in ("set", "fill", "del"):
            values = model[path.upper()][1]
            found = [v for v in values if v[0].upper() == op[2].upper()]
            if word == "del":
                values.remove(found[0])
                continue
            if word == "fill":
                data = fill(int(op[4]))
            elif int(op[3]) == REG_SZ:
                data = (op[4] + "\0").encode("utf-16-le")
            else:
                data = op[4].encode("utf-8")
            if found:
                found[0][1:] = [int(op[3]), data]
            else:
                values.append([op[2], int(op[3]), data])
    return model


def model_of(path):
    """The walk of the hive at `path` as hivex reads it, as a model."""
    h = hivex.Hivex(path)
    model = {}

    def walk(node, key_path):
        model[key_path.upper()] = [key_path, [[h.value_key(v)] + list(h.value_value(v))
                                              for v in h.node_values(node)]]
        for child in h.node_children(node):
            walk(child, key_path + "\\" + h.node_name(child))

    walk(h.root(), "")
    return model


def dump_without_times(lines):
    """hive_dump's lines, or hivex's in that form, without the keys' times."""
    return [" ".join(line.split(" ")[:-1]) if line.startswith("K ") else line for line in lines]


def hivex_lines(path):
    """hive_dump's form of the hive at `path`, as hivex reads it."""
    h = hivex.Hivex(path)
    lines = []

    def walk(node, key_path):
        lines.append("K %s" % key_path)
        for value in h.node_values(node):
            value_type, data = h.value_value(value)
            lines.append("V %s %d %d %s" % (escaped(h.value_key(value)), value_type, len(data),
                                            data.hex()))
        for child in h.node_children(node):
            walk(child, key_path + "\\" + escaped(h.node_name(child)))

    walk(h.root(), "")
    return lines


def run(command):
    done = subprocess.run(command, capture_output=True, check=False)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


class WriterWitnessTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="hive-writer-witness-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def copy(self, name):
        path = os.path.join(self.folder, name)
        shutil.copyfile(os.path.join(ARGS.hives, name), path)
        os.chmod(path, 0o644)
        return path

    def check_case(self, hive, ops):
        path = self.copy(hive)
        makes_index_root = any(op[0] == "many" for op in ops)
        regtree_reads = not makes_index_root and bool(run(["regtree", "-F", path])[1].strip())
        expected = apply(model_of(path), ops)
        status, out, _ = run([ARGS.edit, path] + [part for op in ops for part in op] + ["commit"])
        self.assertEqual(status, 0, out)

        # hivex: the whole walk is the original's with the changes; hivexml
        # checks every cell as it goes.
        got = model_of(path)
        self.assertEqual(sorted(v[0] for v in got.values()), sorted(v[0] for v in expected.values()))
        for key, (key_path, values) in expected.items():
            self.assertEqual([list(v) for v in got[key][1]], values, key_path)
        status, _, err = run(["hivexml", path])
        self.assertEqual(status, 0, err)

        # vesk's reader reads what hivex reads, in the same order.
        status, out, _ = run([ARGS.dump, path])
        self.assertEqual(status, 0, out[-300:])
        self.assertEqual(dump_without_times(out.splitlines()), hivex_lines(path))

        # Each key's subkeys are in Windows' order: by name in upper case.
        # (hivex and vesk list them in the order of the file's lists.)
        h = hivex.Hivex(path)
        stack = [h.root()]
        while stack:
            node = stack.pop()
            children = h.node_children(node)
            names = [h.node_name(c).upper().encode("utf-16-le") for c in children]
            units = [[int.from_bytes(n[i:i + 2], "little") for i in range(0, len(n), 2)]
                     for n in names]
            self.assertEqual(units, sorted(units), h.node_name(node))
            stack.extend(children)

        # hivexget, reglookup and regtree find what the case set.
        status, lookup, _ = run(["reglookup", "-H", path])
        self.assertEqual(status, 0)
        status, tree, _ = run(["regtree", "-F", path])
        for op in ops:
            if op[0] not in ("set", "fill") or expected.get(("\\" + op[1]).upper()) is None:
                continue
            key_path, values = expected[("\\" + op[1]).upper()]
            value = next(v for v in values if v[0].upper() == op[2].upper())
            if value[1] == REG_SZ and op[2]:
                status, out, _ = run(["hivexget", path, key_path or "\\", value[0]])
                self.assertEqual(status, 0)
                self.assertEqual(out.rstrip("\n"), value[2].decode("utf-16-le").rstrip("\0"))
            if value[0].isascii() and key_path.isascii():
                self.assertIn(key_path.replace("\\", "/") + "/" + value[0] + ",", lookup)
            if regtree_reads and value[0].isascii():
                self.assertIn(" %s = " % value[0], tree)
        for op in ops:
            if (op[0] == "key" and regtree_reads and op[1].isascii() and
                    ("\\" + op[1]).upper() in expected):
                self.assertIn(" " + op[1].split("\\")[-1] + "\n", tree)

    def test_cases(self):
        for name, hive, ops in CASES:
            with self.subTest(case=name):
                self.check_case(hive, ops)

    def test_random_changes(self):
        # Long runs of changes chosen at random (seeded) from what the hive
        # holds at each step: keys made and deleted, values set, replaced
        # and deleted, names in any case and outside Latin-1, data of every
        # size class; committed now and then.
        names = ["a", "A", "b", "Key", "KEY", "k\u00e9y", "\u043a\u043b\u044e\u0447", "_u", "Zz",
                 "x" * 60, "Value", "value", "\u2122"]
        sizes = [0, 1, 4, 5, 100, 5000, 16344, 16345, 40000]
        for hive, seed in (("rlenvalue_test_hive", 1), ("rlenvalue_test_hive", 2), ("SECURITY", 3),
                           ("SAM", 4)):
            with self.subTest(hive=hive, seed=seed):
                rng = random.Random(seed)
                path = self.copy(hive)
                model = model_of(path)
                ops = []
                for _ in range(500):
                    keys = [v[0] for v in model.values()]
                    key = rng.choice(keys)
                    word = rng.choice(["key", "key", "set", "set", "set", "del", "delkey"])
                    if word == "key":
                        op = ["key", (key + "\\" + rng.choice(names)).lstrip("\\")]
                    elif word == "set":
                        op = ["fill", key.lstrip("\\"), rng.choice(names + [""]), str(REG_BINARY),
                              str(rng.choice(sizes))]
                    elif word == "del":
                        values = model[key.upper()][1]
                        if not values:
                            continue
                        op = ["del", key.lstrip("\\"), rng.choice(values)[0]]
                    else:
                        leaves = [k for k in keys if k and not any(
                            o.upper().startswith(k.upper() + "\\") for o in keys)]
                        if not leaves:
                            continue
                        op = ["delkey", rng.choice(leaves).lstrip("\\")]
                    apply(model, [op])
                    ops.append(op)
                    if rng.random() < 0.05:
                        ops.append(["commit"])
                status, out, _ = run([ARGS.edit, path] + [p for op in ops for p in op] + ["commit"])
                self.assertEqual(status, 0, out)
                got = model_of(path)
                self.assertEqual(sorted(v[0] for v in got.values()),
                                 sorted(v[0] for v in model.values()))
                for key, (key_path, values) in model.items():
                    self.assertEqual([list(v) for v in got[key][1]], values, key_path)
                self.assertEqual(run(["hivexml", path])[0], 0)
                status, out, _ = run([ARGS.dump, path])
                self.assertEqual(status, 0, out[-300:])
                self.assertEqual(dump_without_times(out.splitlines()), hivex_lines(path))

    def test_a_dirty_hive_is_written_up_to_date(self):
        # Its logs replayed first, as Windows would: hivex, which ignores the
        # logs, then reads the replayed hive with the change, and the logs
        # are never applied again.
        hive = "transactions_NTUSER.DAT"
        path = self.copy(hive)
        for log in ("transactions_ntuser.dat.log1", "transactions_ntuser.dat.log2"):
            self.copy(log)
        status, replayed, _ = run([ARGS.dump, path, path[:-len(hive)] + "transactions_ntuser.dat.log1",
                                   path[:-len(hive)] + "transactions_ntuser.dat.log2"])
        self.assertEqual(status, 0)
        replayed = [line for line in dump_without_times(replayed.splitlines()) if line[:2] in "K V "]
        status, out, _ = run([ARGS.edit, path, "key", "Added", "commit"])
        self.assertEqual(status, 0, out)
        got = hivex_lines(path)
        self.assertEqual([line for line in got if line != "K \\Added"], replayed)
        self.assertIn("K \\Added", got)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--edit", required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--hives", required=True)
    ARGS, rest = parser.parse_known_args()
    if hivex is None:
        if os.environ.get("CI") == "true":
            print("python3-hivex is missing (scripts/install-deps native)")
            return 1
        print("skipped: no hivex for this Python")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
