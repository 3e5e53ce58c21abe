"""Whole registry files that Wine wrote, read and written again on the
native side, on a fresh prefix to which Wine's reg.exe added a value of every
type and names that need escapes or are not ASCII, in each of its three files:

- the files' reader and writer alone (reg_file_tool) give back every file,
  system.reg's 2.9 MB too, byte for byte;
- a value that vesk writes changes its file by that value's line and the
  time of its key (both the seconds and #time) and nothing else, and leaves
  the other files alone;
- a value set to what it holds changes nothing, the file's inode and time
  neither; Wine keeps such a key as it was too;
- every UTF-16 unit but the zero and the backslash as a key's name and as a
  value's name: Wine's server, loading and saving that, and the reader and
  writer agree on which names are one in any case and on their order."""

import subprocess
import time

from prefix_session import for_each_arch, program, sections, session

ROUND_KEY = r"HKCU\Software\VeskRoundTrip"

# What reg add puts in place before the files are read: its arguments.
WINE_ADDS = [
    [ROUND_KEY + "\\K[1]\"q é Ω Ж 日 😀", "/v", "v[x]\"y\\z", "/d", "a\"b\\c"],
    [ROUND_KEY, "/v", "line\nbreak", "/d", "x\ty\rz\x01\x1b"],
    [ROUND_KEY, "/v", "éa", "/d", "Ж1f"],
    [ROUND_KEY, "/v", "😀", "/t", "REG_EXPAND_SZ", "/d", "%PATH%;😀"],
    [ROUND_KEY, "/v", "multi", "/t", "REG_MULTI_SZ", "/d", "a\\0日本\\0"],
    [ROUND_KEY, "/v", "dword", "/t", "REG_DWORD", "/d", "42"],
    [ROUND_KEY, "/v", "qword", "/t", "REG_QWORD", "/d", "0x123456789abcdef0"],
    [ROUND_KEY, "/v", "binary", "/t", "REG_BINARY", "/d", bytes(range(150)).hex() * 2],
    [ROUND_KEY, "/v", "none", "/t", "REG_NONE", "/d", "00"],
    [ROUND_KEY, "/v", "big", "/t", "REG_DWORD_BIG_ENDIAN", "/d", "1"],
    [ROUND_KEY, "/v", "plain", "/d", "text"],
    [ROUND_KEY, "/ve", "/d", "the default"],
    [r"HKLM\System\VeskRoundTrip", "/v", "é Ω", "/d", "Ж"],
    [r"HKLM\System\VeskRoundTrip", "/v", "dword", "/t", "REG_DWORD", "/d", "7"],
    [r"HKU\.Default\Software\VeskRoundTrip", "/v", "é Ω", "/d", "Ж"],
    [r"HKU\.Default\Software\VeskRoundTrip", "/v", "dword", "/t", "REG_DWORD", "/d", "7"],
]

# One new value that vesk writes into each file: the file, the key, the key's
# path as the file has it, the value's name and data, and its line in the file.
VESK_WRITES = [
    ("user.reg", ROUND_KEY, "Software\\\\VeskRoundTrip", "néw", "däta",
     '"n\\xe9w"="d\\xe4ta"'),
    ("system.reg", r"HKLM\System\VeskRoundTrip", "System\\\\VeskRoundTrip", "added", "7x",
     '"added"="7x"'),
    ("userdef.reg", r"HKU\.Default\Software\VeskRoundTrip", "Software\\\\VeskRoundTrip", "added",
     "😀", '"added"="\\xd83d\\xde00"'),
]

# Values set to what they hold: the key and vesk's arguments.
SAME_WRITES = [
    (ROUND_KEY, ["DWORD", "42"]),
    (ROUND_KEY, ["Plain", "text"]),
]

# FILETIME of the Unix epoch, in 100 ns units.
EPOCH = 116444736000000000


def set_aside(text, path, line=None):
    """`text` with the key line's seconds and the #time of the section of
    `path` (as the file spells it) blanked, and `line` taken out of it."""
    head = "\n[%s] " % path
    start = text.index(head) + len(head)
    end = text.find("\n\n", start)
    end = len(text) - 1 if end < 0 else end
    section = text[start:end].split("\n")
    assert section[1].startswith("#time="), section[:2]
    body = [value for value in section[2:] if value != line]
    return text[:start] + "\n".join(["SECONDS", "#time=TIME"] + body) + text[end:]


def key_times(text, path):
    """The seconds and the #time (as a FILETIME) of the section of `path`."""
    head = "\n[%s] " % path
    start = text.index(head) + len(head)
    seconds, stamp = text[start:].split("\n")[:2]
    return int(seconds), int(stamp[len("#time="):], 16)


def every_unit_file(base):
    """`base` (a user.reg's text) with a key named Fold holding a value
    named after each UTF-16 unit but the zero, and a subkey named after each
    but the zero and the backslash, as \\x escapes, in the order of the units,
    so that names that are one in any case come one after the other."""
    stamp = "1797780000\n#time=1dd9098b6059460\n"
    lines = [base.rstrip("\n") + "\n", "\n[Software\\\\Fold] " + stamp]
    lines += ['"\\x%04x"=dword:%08x\n' % (unit, unit) for unit in range(1, 0x10000)]
    lines += ["\n[Software\\\\Fold\\\\\\x%04x] %s" % (unit, stamp)
              for unit in range(1, 0x10000) if unit != 0x5C]
    return "".join(lines)


class RoundTripCases:
    @classmethod
    def setUpClass(cls):
        cls.added = session().copy(cls.ARCH)
        with cls.added.served():
            for args in WINE_ADDS:
                added = cls.added.reg("add", *args, "/f")
                assert added.status == 0, (args, added)

    @classmethod
    def tearDownClass(cls):
        cls.added.close()

    def test_each_file_read_and_written_again_is_the_same_bytes(self):
        for name in ("system.reg", "user.reg", "userdef.reg"):
            with self.subTest(file=name):
                text = self.added.read(name)
                self.assertIn(b"VeskRoundTrip", text)
                again = subprocess.run([program("file_tool"), self.added.file(name)],
                                       capture_output=True, check=False)
                self.assertEqual(0, again.returncode, again.stderr)
                self.assertTrue(again.stdout == text, "%s is not given back as it was" % name)

    def test_a_write_changes_its_value_and_its_keys_time_alone(self):
        for name, key, path, value, data, line in VESK_WRITES:
            with self.subTest(file=name):
                prefix = self.copy(self.added)
                before = {file: prefix.read(file) for file in ("system.reg", "user.reg",
                                                                "userdef.reg")}
                started = time.time()
                self.assertRan(prefix.vesk(key, value, data), b"")
                after = prefix.read(name).decode("ascii")
                old = before[name].decode("ascii")
                self.assertIn("\n" + line + "\n", after)
                self.assertEqual(set_aside(old, path), set_aside(after, path, line))
                seconds, stamp = key_times(after, path)
                self.assertLessEqual(int(started), seconds)
                self.assertLessEqual(seconds, time.time())
                self.assertEqual(seconds, (stamp - EPOCH) // 10 ** 7)
                for other in before:
                    if other != name:
                        self.assertTrue(before[other] == prefix.read(other), other)

    def test_a_value_set_to_what_it_holds_changes_nothing(self):
        prefix = self.copy(self.added)
        before = prefix.snapshot()
        for key, args in SAME_WRITES:
            self.assertRan(prefix.vesk(key, *args), b"")
        self.assertTrue(before == prefix.snapshot(), "the prefix changed")
        # Wine keeps such a key as it was, its time too.
        with prefix.served():
            for key, (name, data) in SAME_WRITES:
                kind = "REG_DWORD" if data.isdigit() else "REG_SZ"
                self.assertEqual(0, prefix.reg("add", key, "/v", name, "/t", kind, "/d", data,
                                               "/f").status)
        path = "Software\\\\VeskRoundTrip]"
        self.assertEqual(sections(before["user.reg"][1].decode())[path],
                         sections(prefix.read("user.reg").decode())[path])

    def test_every_unit_folds_and_sorts_as_wine_folds_and_sorts_it(self):
        prefix = self.copy()
        text = every_unit_file(prefix.read("user.reg").decode("ascii"))
        prefix.write("user.reg", text.encode("ascii"))
        mine = subprocess.run([program("file_tool"), prefix.file("user.reg")],
                              capture_output=True, check=False)
        self.assertEqual(0, mine.returncode, mine.stderr)
        # Wine loads the file when it starts, and saves it when it ends.
        self.assertEqual(0, prefix.reg("query", r"HKCU\Software\Fold", "/v", "A").status)
        prefix.stop()
        wine = sections(prefix.read("user.reg").decode("ascii"))
        vesk = sections(mine.stdout.decode("ascii"))
        self.assertEqual(list(wine), list(vesk), "the same keys in the same order")
        changed = [path for path in vesk if vesk[path] != wine[path]]
        self.assertEqual(["Software\\\\Wine\\\\Fonts]"], changed)
        folded = [path for path in wine if path.startswith("Software\\\\Fold\\\\")]
        self.assertLess(len(folded), 0xFFFF - 2, "some names are one in any case")


globals().update(for_each_arch(RoundTripCases))
