"""Damaged and foreign registry files through vesk's command line, on copies
of a fresh prefix:

- what Wine would not read exactly (a line it drops or turns into an empty
  REG_NONE, a key line it drops, a byte order mark, an #arch unlike
  system.reg's, a file that is no registry file), what is no file (a folder,
  a FIFO), a prefix without system.reg, a prefix folder or file that other
  users can write, another user's prefix and another user's link in place of
  user.reg: a read and
  a write each fail with status 1, naming the file (and its line where there
  is one), and nothing in the prefix folder changes;
- Wine itself complains of those very lines, and never saves the files it
  ignores;
- what Wine reads beyond what it writes (CR LF, no #arch, blanks, str:,
  short and upper-case hex, comments, repeated sections and values, escapes
  of every kind): vesk reads it, and the files' reader and writer give what
  Wine's server saves."""

import os
import subprocess
import unittest

from prefix_session import for_each_arch, program, sections

READ = [r"HKCU\Software\Damaged"]
WRITE = [r"HKCU\Software\Wine", "x", "1"]

# A key's line and time as Wine writes them.
KEY_HEAD = "\n[Software\\\\Damaged] 1797780000\n#time=1dd9098b6059460\n"

# Lines that Wine reads, but not exactly: the line, what vesk says of it,
# and what Wine says of it.
LINES = [
    ("garbage line", "a line that Wine does not read", "Unrecognized input"),
    ('"x1"=foo:"x"', "data in a form that Wine does not read", "Malformed value"),
    ('"x2"="abc', "string data with no closing quote", "Malformed value"),
    ('"x3"=qword:', "data in a form that Wine does not read", "Malformed value"),
    ('"x4"=hex: 01', "a blank before the hex data", "Malformed value"),
]
KEY_LINE = ("[Software\\\\Damaged\\\\Open 1797780000", "a key line with no closing bracket",
            "Malformed key")
# A line of hex data that says that it goes on, where the file ends (with or
# without a last line break): Wine keeps the value as an empty REG_NONE.
END_LINE = ('"x5"=hex:01,02,\\', "hex data continued past the end of the file",
            "Malformed value")

# Forms that Wine's loader takes and never writes, in sections of their own.
FOREIGN = r'''
[Software\\Foreign\\Spaces] 1797780000
#time=1dd9098b6059460
  "lead"="x"
"around" = "y"
"hex"=hex:01 , 02,\
    03
[Software\\Foreign\\Forms] 1797780000
#time=1dd9098b6059460
"str"=str:"plain"
"upper"=dword:0000002A
"short"=dword:1
"uhex"=hex:AB,CD
"expand"=hex(2):41,00,00,00
"raw"="héllo Ω"
"名"="raw name"
"escapes"="\x41\x3a9\x00e9\101\0\q\z"
; a comment
#an unknown line
"after"="z"

[Software\\Foreign\\Repeated] 1797780000
#time=1dd9098b6059460
"a"="1"
"a"="2"

[Software\\Foreign\\Repeated] 1797780001
#time=1dd9098b6059461
"b"="3"

[Software\\Foreign\\A] 1797780000
"z"="order"
'''.encode("utf-8")


def line_of(text, part):
    """The number of the line of `text` (bytes) on which `part` begins."""
    return text[:text.index(part)].count(b"\n") + 1


def with_lines(prefix, lines):
    """user.reg with a section holding `lines` (texts), and its bytes."""
    text = prefix.read("user.reg") + (KEY_HEAD + '"ok"="1"\n' + "".join(
        line + "\n" for line in lines)).encode("ascii")
    prefix.write("user.reg", text)
    return text


def other_arch(prefix):
    return "win32" if prefix.arch == "win64" else "win64"


def damage(prefix, case):
    """Damages the prefix as `case` says; returns what vesk must say of it."""
    user = os.path.realpath(prefix.file("user.reg"))
    kind, detail = case
    if kind == "line":
        text = with_lines(prefix, [detail[0]])
        return "The registry file %s line %d: %s." % (user, line_of(text, detail[0].encode()),
                                                       detail[1])
    if kind == "end":
        text = prefix.read("user.reg") + (KEY_HEAD + '"ok"="1"\n' + END_LINE[0] + detail).encode()
        prefix.write("user.reg", text)
        return "The registry file %s line %d: %s." % (user, line_of(text, END_LINE[0].encode()),
                                                       END_LINE[1])
    if kind == "key line":
        text = prefix.read("user.reg") + ("\n" + KEY_LINE[0] + "\n").encode()
        prefix.write("user.reg", text)
        return "The registry file %s line %d: %s." % (user, line_of(text, KEY_LINE[0].encode()),
                                                       KEY_LINE[1])
    if kind == "header":
        text, what = detail(prefix)
        prefix.write("user.reg", text)
        return "The registry file %s line %s." % (user, what)
    if kind == "not a file":
        os.unlink(user)
        os.mkdir(user) if detail == "a folder" else os.mkfifo(user)
        return "The registry file %s is %s, not a file." % (user, detail)
    if kind == "no system.reg":
        os.unlink(prefix.file("system.reg"))
        return ("The Wine prefix %s has no system.reg: Wine makes it when it first starts "
                "there" % os.path.realpath(prefix.path))
    if kind == "mode":
        name, mode, said = detail
        path = os.path.realpath(prefix.file(name)) if name else os.path.realpath(prefix.path)
        os.chmod(path, mode)
        return said % path
    if kind == "link":
        # Her link, to a copy of user.reg that she could change at will.
        os.rename(user, user + ".hers")
        os.symlink(user + ".hers", user)
        os.lchown(user, 65534, 65534)
        return ("The symbolic link %s on the way to the registry file belongs to another user "
                "(uid 65534): vesk does not follow it." % user)
    assert kind == "another user's"
    # The folder and its files; drive_c's files are the fresh prefix's too.
    for name in [""] + os.listdir(prefix.path):
        os.lchown(os.path.join(prefix.path, name), 65534, 65534)
    return "The Wine prefix %s belongs to another user (uid 65534)" % os.path.realpath(prefix.path)


# Every damage, and every file it may not trust: its name and how damage() makes it.
CASES = [("a line Wine drops", ("line", LINES[0]))]
CASES += [("a value Wine makes REG_NONE: " + line, ("line", (line, vesk, wine)))
          for line, vesk, wine in LINES[1:]]
CASES += [
    ("hex data continued at the end of the file", ("end", "")),
    ("hex data continued at the end of the file, after a line break", ("end", "\n")),
    ("a key line Wine drops", ("key line", None)),
    ("a byte order mark", ("header", lambda prefix: (
        b"\xef\xbb\xbf" + prefix.read("user.reg"),
        "1: a byte order mark, which makes Wine ignore the file"))),
    ("an #arch unlike system.reg's", ("header", lambda prefix: (
        prefix.read("user.reg").replace(b"#arch=" + prefix.arch.encode(),
                                        b"#arch=" + other_arch(prefix).encode(), 1),
        "4: #arch=%s, but system.reg makes this a %s prefix: Wine would ignore the file" % (
            other_arch(prefix), prefix.arch)))),
    ("a text that is no registry file", ("header", lambda prefix: (
        b"hello\n", '1: not a Wine registry file (no "WINE REGISTRY Version 2")'))),
    ("an empty file", ("header", lambda prefix: (
        b"", '1: not a Wine registry file (no "WINE REGISTRY Version 2")'))),
    ("a program", ("header", lambda prefix: (
        open("/bin/true", "rb").read(4096),
        '1: not a Wine registry file (no "WINE REGISTRY Version 2")'))),
    ("a folder in place of user.reg", ("not a file", "a folder")),
    ("a FIFO in place of user.reg", ("not a file", "a FIFO")),
    ("a prefix without system.reg", ("no system.reg", None)),
    ("a prefix folder that others can write", ("mode", (
        "", 0o777, "The registry file's folder %s can be written by other users."))),
    ("a user.reg that others can write", ("mode", (
        "user.reg", 0o666, "The registry file %s can be written by other users."))),
]
# What takes another user to make.
OTHER_USERS = [
    ("another user's prefix", ("another user's", None)),
    ("another user's link in place of user.reg", ("link", None)),
]


class DamagedFilesCases:
    def test_what_it_cannot_read_exactly_or_trust_is_refused_and_nothing_changes(self):
        for what, case in CASES:
            with self.subTest(damage=what):
                self.assert_refused(case)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files to another user")
    def test_another_users_prefix_or_link_is_refused_and_nothing_changes(self):
        for what, case in OTHER_USERS:
            with self.subTest(what=what):
                self.assert_refused(case)

    def assert_refused(self, case):
        """On a new copy damaged as `case` says, a read and a write fail
        with status 1, saying what damage() says, and change nothing."""
        prefix = self.copy()
        said = damage(prefix, case)
        before = prefix.snapshot()
        for args in (READ, WRITE):
            refused = prefix.vesk(*args)
            self.assertEqual((1, b""), (refused.status, refused.out), refused)
            self.assertIn(said, refused.err.decode(), refused)
        self.assertTrue(before == prefix.snapshot(), "the prefix changed")
        prefix.close()

    def test_wine_complains_of_the_same_lines_and_never_saves_what_it_ignores(self):
        # The lines in user.reg; userdef.reg, which Wine ignores, with a byte
        # order mark. Then user.reg with another #arch, userdef.reg no
        # registry file at all.
        prefix = self.copy()
        text = with_lines(prefix, [line for line, _, _ in LINES]) + (
            "\n" + KEY_LINE[0] + "\n").encode()
        prefix.write("user.reg", text)
        prefix.write("userdef.reg", b"\xef\xbb\xbf" + prefix.read("userdef.reg"))
        ignored = prefix.read("userdef.reg")
        said = self.wine_says(prefix)
        for line, _, words in LINES + [KEY_LINE]:
            self.assertIn("user.reg:%d: %s '%s'" % (line_of(text, line.encode()), words, line),
                          said)
        self.assertIn("userdef.reg is not a valid registry file", said)
        self.assertEqual(ignored, prefix.read("userdef.reg"))
        prefix = self.copy()
        prefix.write("user.reg", prefix.read("user.reg").replace(
            b"#arch=" + prefix.arch.encode(), b"#arch=" + other_arch(prefix).encode(), 1))
        prefix.write("userdef.reg", b"hello\n")
        ignored = {name: prefix.read(name) for name in ("user.reg", "userdef.reg")}
        said = self.wine_says(prefix)
        self.assertIn("user.reg:4: Mismatched architecture '#arch=%s'" % other_arch(prefix), said)
        self.assertIn("userdef.reg is not a valid registry file", said)
        self.assertEqual(ignored, {name: prefix.read(name) for name in ignored})
        # Hex data continued at the end of the file: an empty REG_NONE. Wine
        # names the line after it, which it looked for.
        for ends in ("", "\n"):
            prefix = self.copy()
            damage(prefix, ("end", ends))
            text = prefix.read("user.reg")
            said = self.wine_says(prefix)
            self.assertIn("user.reg:%d: %s '%s'" % (line_of(text, END_LINE[0].encode()) + 1,
                                                    END_LINE[2], END_LINE[0]), said)
            self.assertIn(b'\n"x5"=hex(0):\n', prefix.read("user.reg"))

    def wine_says(self, prefix):
        """What Wine's server says as it loads the files, when a reg query
        starts it; then it is stopped, and saves what it saves."""
        said = prefix.reg("query", READ[0]).err.decode("latin-1")
        prefix.stop()
        return said

    def test_forms_wine_reads_are_read_and_written_as_wine_saves_them(self):
        prefix = self.copy()
        # Without #arch too, which Wine takes in any prefix.
        arch = b"#arch=" + prefix.arch.encode() + b"\n"
        text = prefix.read("user.reg").replace(arch, b"", 1) + FOREIGN
        self.assertNotIn(b"#arch", text)
        mine = {}
        for ends in (b"\n", b"\r\n"):
            prefix.write("user.reg", text.replace(b"\n", ends))
            written = subprocess.run([program("file_tool"), prefix.file("user.reg")],
                                     capture_output=True, check=False)
            self.assertEqual(0, written.returncode, written.stderr)
            mine[ends] = written.stdout
        self.assertEqual(mine[b"\n"], mine[b"\r\n"])
        self.assertRan(prefix.vesk(r"HKCU\Software\Foreign\Forms", "raw"),
                       "(STRING) h\u00e9llo \u03a9\n".encode())
        # Wine loads the file when it starts, and saves it when it ends.
        self.assertEqual(0, prefix.reg("query", r"HKCU\Software\Foreign").status)
        prefix.stop()
        self.assertIn(b"\n\n" + arch, prefix.read("user.reg"), "Wine writes the prefix's #arch")
        wine = sections(prefix.read("user.reg").decode("ascii"))
        vesk = sections(mine[b"\n"].decode("ascii"))
        self.assertEqual(list(wine), list(vesk), "the same keys in the same order")
        self.assertEqual(["Software\\\\Wine\\\\Fonts]"],
                         [path for path in vesk if vesk[path] != wine[path]])


globals().update(for_each_arch(DamagedFilesCases))
