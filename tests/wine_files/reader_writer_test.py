"""The prefix engine's reader and writer of registry files beside Wine itself.

Each run makes a fresh 32-bit and a fresh 64-bit prefix in a private
temporary folder and proves on both, with reg_file_tool (the reader and
writer as a program, from the native build):

- every file that Wine wrote comes back byte for byte: the fresh files, and
  the files after `wine reg add` and `reg import` of every value type, with
  names that need escapes and that are not ASCII;
- the reader reads what reg.exe wrote, type and data;
- Wine folds and orders names as the reader does, over every unit of the
  BMP, and escapes every unit as the writer does: Wine loads a file that
  holds all of them, saves it, and the writer's text for the same file is
  the same;
- what the loader takes beyond Wine's own form, Wine takes the same way, and
  what the loader refuses, Wine spoils (drops, empties or cuts short);
- Wine reads what the writer writes, and saves it unchanged.

Needs wine (scripts/install-deps windows) and the native build's
reg_file_tool in VESK_NATIVE_BUILD (default build/). scripts/test-windows
runs it beside its lanes.
"""

import os
import shutil
import subprocess
import tempfile
import threading
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE_BUILD = os.environ.get("VESK_NATIVE_BUILD", os.path.join(ROOT, "build"))
TOOL = os.path.join(NATIVE_BUILD, "tests", "wine_files", "reg_file_tool")

# What every Wine process sees: no debug output, no Mono or Gecko set-up, no
# display, a locale in which command-line arguments reach Wine as UTF-8.
SETTINGS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8"}

FILES = ("system.reg", "user.reg", "userdef.reg")

# A key's time in the test's own sections: 1700000000 s, and a #time line.
TIME_LINES = " 1700000000\n#time=1d9f0c2a5b3c4d0\n"


class Prefix:
    """A Wine prefix of one architecture in `folder`."""

    def __init__(self, folder, arch):
        self.folder = folder
        self.arch = arch
        self.env = dict(os.environ, WINEPREFIX=folder, WINEARCH=arch, **SETTINGS)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def run(self, *args, check=True):
        """Runs a Wine command of this prefix; returns its status and output.
        The output goes through files, not pipes: the services that a Wine
        command starts stay with a persistent server and would hold a pipe
        open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run(list(args), env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=300).returncode
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(args, status, out.read(), err.read())
        if check and done.returncode != 0:
            raise AssertionError("%s failed (%d): %r" % (args, done.returncode, done.stderr))
        return done

    def start(self):
        """Starts a wineserver that stays until stop(), so that each Wine
        command after it starts in a fraction of a second."""
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)

    def stop(self):
        """Stops the prefix's wineserver, which saves its files."""
        self.run("wineserver", "-k", check=False)
        self.run("wineserver", "-w", check=False)

    def create(self):
        os.makedirs(self.folder)
        self.run("wineboot", "--init")
        self.stop()

    def reg(self, *args):
        """Wine's own reg.exe."""
        return self.run("wine", "reg", *args)

    def cycle(self):
        """Lets Wine load the files and save them again."""
        self.reg("query", r"HKCU\Environment")
        self.stop()

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)


def tool(*args):
    """Runs reg_file_tool; returns (status, stdout, stderr)."""
    done = subprocess.run([TOOL, *args], capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def saved_by_tool(data, folder):
    """What the writer makes of the file `data`: its text, or an error."""
    path = os.path.join(folder, "input.reg")
    with open(path, "wb") as file:
        file.write(data)
    status, out, err = tool(path)
    if status != 0:
        raise AssertionError("reg_file_tool refused the file: %r" % err)
    return out


def sections(text, key):
    """The sections of `text` (in Wine's form) of `key` (as the file spells
    it) and the keys below it, each without the blank line before it."""
    chunks = text.split(b"\n\n[")[1:]
    prefix = key.encode("latin-1")
    return [b"[" + chunk for chunk in chunks
            if chunk.startswith(prefix + b"]") or chunk.startswith(prefix + b"\\\\")]


def unit_escape(unit):
    """`unit` as a \\x escape of four digits, which the loader always takes."""
    return "\\x%04x" % unit


# --- the files that the bulk round trip gives Wine -------------------------

def case_keys():
    """A subkey of CaseTest named after each BMP unit but 0 and the
    backslash, each alone: Wine merges those that are the same name and saves
    the rest in its order."""
    return "".join("\n[CaseTest\\\\%s]%s" % (unit_escape(u), TIME_LINES)
                   for u in range(1, 0x10000) if u != 0x5C)


def escape_keys():
    """Every BMP unit in string data, in a value name and in a key name, each
    before a 0, an 8, a g and an A, as Wine escapes them by what follows."""
    data = "".join('"v%05d"="%s"\n' % (u, "".join(unit_escape(u) + c for c in ("", "0", "8", "g", "A")))
                   for u in range(0, 0x10000))
    names = "".join('"n%05d%s0%sz"=dword:00000001\n' % (u, unit_escape(u), unit_escape(u))
                    for u in range(0, 0x10000))
    keys = "".join("\n[EscKey\\\\k%05d%s0%sz]%s" % (u, unit_escape(u), unit_escape(u), TIME_LINES)
                   for u in range(1, 0x10000) if u != 0x5C)
    return ("\n[EscData]" + TIME_LINES + data + "\n[EscName]" + TIME_LINES + names + keys)


# Forms that the loader takes beyond Wine's own, each a section (or a few)
# below LoaderCases; Wine must save each as the writer does.
LOADER_CASES = [
    ("crlf", " 1700000000\r\n\"a\"=\"x\"\r\n\"b\"=dword:00000002\r\n"),
    ("blanks", " 1700000000 \n  \"a\" = \"x\"\n\t\"b\"\t=\tdword:3\n\"c\"= hex:01\n"),
    ("str", " 1700000000\n\"a\"=str:\"x\"\n\"b\"=str(2):\"%x%\"\n\"c\"=str(7):\"a\\0b\\0\"\n"),
    ("dwords", " 1700000000\n\"a\"=dword:1\n\"b\"=dword:ABCDEF01\n\"c\"=dword:\n\"d\"=dword: 5 \n"),
    ("hex", " 1700000000\n\"a\"=hex:AB,cd\n\"b\"=hex:1,2\n\"c\"=hex:01 ,02, 03  04\t05,\n"
            "\"d\"=hex(B):01\n\"e\"=hex:\n\"f\"=hex(1):41,00,00,00\n\"g\"=hex(4):01,02,03,04\n"
            "\"h\"=hex(7):00,00\n"),
    ("continued", " 1700000000\n\"a\"=hex:01,\\\n  02,\\\n\\\n03\\\n  04\n\"b\"=hex:05,\\\n\n"
                  "\"c\"=hex:06,\\\r\n  07\r\n"),
    ("escapes", " 1700000000\n\"\xc3\xa9t\xc3\xa9\"=\"\xce\xb1\xf0\x9f\x98\x80\"\n"
                "\"b\"=\"\\x4\\x41\\x041\\x00411\\xg\"\n\"c\"=\"\\101\\1\\1011\\8\\377\\400\"\n"
                "\"d\"=\"\\q\\[\\]\\'\"\n\"e\"=\"\x01\x7f\tx\ry\"\n"),
    ("comments", " 1700000000\n; a comment\n\"a\"=\"x\"  \n#unknown\n#timex=1\n"
                 "#class=\"c\"  \n\"b\"=\"y\"\n"),
    ("options", " 1700000000\n#link\n#class=\"x\"\n#class=\"\"\n"),
    ("repeated", " 1700000000\n\"a\"=\"x\"\n\"A\"=dword:1\n\"\"=\"d\"\n@=\"e\"\n"),
    ("merged", " 1600000000\n\"a\"=\"1\"\n\"b\"=\"1\"\n"),
    ("between", " 1700000000\n"),
    ("MERGED", " 1700000000\n#time=1d9f0c2a5b3c4d0\n\"A\"=\"2\"\n\"c\"=\"2\"\n"),
    ("made\\\\by\\\\child", " 1700000000\n#time=1d9f0c2a5b3c4d0\n"),
    ("made\\\\by", " 1600000000\n#time=1d689c921a68000\n\"a\"=\"1\"\n"),
    ("times", " 1700000000\n#time=0\n#time=1d9f0c2a5b3c4d1\n#time=1\n"),
    ("times\\\\long", " 1\n#time=11d9f0c2a5b3c4d0\n"),
    ("times\\\\short", " 1\n#time=1\n"),
    ("\\\\empty\\\\\\\\parts\\\\", " 1700000000\n"),
    ("sep\\x005cby\\134escape", " 1700000000\n"),
    ("key\\[\\]\"q\\x00e9\\1\\\"", " 1700000000\n"),
    ("k" * 256, " 1\n\"%s\"=\"\"\n" % ("v" * 16383)),
]


def loader_sections():
    return "".join("\n[LoaderCases\\\\%s]%s" % (name, body) for name, body in LOADER_CASES)


# Lines that the loader refuses, each in a section of its own below Refused:
# the line (from the section's key line, 1) that it names, and what Wine's
# save shows of the key instead: lines it has, or (a text that starts with
# "!") lacks; None when the key is gone.
REFUSED_CASES = [
    ("foo", " 1\n\"a\"=foo:\"x\"\n", 2, [b'"a"=hex(0):']),
    ("qword", " 1\n\"a\"=qword:1\n", 2, [b'"a"=hex(0):']),
    ("unterminated", " 1\n\"a\"=\"x\n", 2, [b'"a"=hex(0):']),
    ("str1", " 1\n\"a\"=str(1):\"x\"\n", 2, [b'"a"=hex(0):']),
    ("upper", " 1\n\"a\"=DWORD:1\n", 2, [b'"a"=hex(0):']),
    ("junk", " 1\n\"a\"=\"x\" junk\n", 2, [b'"a"="x"']),
    ("dwordjunk", " 1\n\"a\"=dword:1 junk\n", 2, [b'"a"=dword:00000001']),
    ("longdword", " 1\n\"a\"=dword:123456789\n", 2, [b'"a"=dword:23456789']),
    ("longbyte", " 1\n\"a\"=hex:012\n", 2, [b'"a"=hex:12']),
    ("hexblank", " 1\n\"a\"=hex: 01\n", 2, [b'"a"=hex(0):']),
    ("noname", " 1\n\"a\"\n\"b\"=\"ok\"\n", 2, [b'"b"="ok"']),
    ("latin1", " 1\n\"a\xe9\"=\"\xe9\"\n", 2, [b'"a"=""']),
    ("longname", " 1\n\"%s\"=\"\"\n" % ("n" * 16384), 2, [b'!"nnnn']),
    ("badtime", " 1700000000\n#time=zz\n", 2, [b"#time=1da1747c66d0000"]),
    ("linkfoo", " 1\n#linkfoo\n", 2, [b"#link"]),
    ("classjunk", " 1\n#class=\"x\" junk\n", 2, [b'#class="x"']),
    ("keyjunk", " 1700000000 junk\n\"a\"=\"x\"\n", 1, [b"[Refused\\\\keyjunk] 1700000000"]),
    ("longkey\\\\" + "k" * 257, " 1\n\"a\"=\"x\"\n", 1, None),
    ("nobracket", " 1\n\"a\"=\"x\"\n", 1, None),
]


def refused_section(name, body):
    """The section of a refused case: its key line, with its ] unless the
    case is a key line without one, and its lines."""
    bracket = "" if name.startswith("nobracket") else "]"
    return "\n[Refused\\\\%s%s%s" % (name, bracket, body)


def refused_sections():
    return "".join(refused_section(name, body) for name, body, _, _ in REFUSED_CASES)


class RoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("wine") is None or not os.access(TOOL, os.X_OK):
            missing = "needs wine (scripts/install-deps windows) and %s" % TOOL
            # Under CI=true no test is left out.
            if os.environ.get("CI") == "true":
                raise AssertionError(missing)
            raise unittest.SkipTest(missing)
        cls.folder = tempfile.mkdtemp(prefix="vesk-wine-files-")
        cls.prefixes = [Prefix(os.path.join(cls.folder, arch), arch) for arch in ("win32", "win64")]
        errors = []

        def create(prefix):
            try:
                prefix.create()
            except Exception as error:  # reported below, in the test's thread
                errors.append(error)

        threads = [threading.Thread(target=create, args=(p,)) for p in cls.prefixes]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if errors:
            cls.tearDownClass()
            raise errors[0]
        # The files as Wine wrote them when it made the prefix.
        cls.fresh = {p.arch: {name: p.read(name) for name in FILES} for p in cls.prefixes}

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes:
            prefix.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def round_trip(self, prefix, what):
        """Checks that every file of `prefix` comes back byte for byte."""
        for name in FILES:
            status, out, err = tool(prefix.path(name))
            self.assertEqual(0, status, "%s %s %s: %r" % (prefix.arch, what, name, err))
            self.assertTrue(out == prefix.read(name),
                            "%s %s %s does not come back byte for byte" % (prefix.arch, what, name))

    def test_fresh_files_come_back_byte_for_byte(self):
        for prefix in self.prefixes:
            for name in FILES:
                fresh = self.fresh[prefix.arch][name]
                self.assertTrue(saved_by_tool(fresh, prefix.folder) == fresh,
                                "%s %s" % (prefix.arch, name))
            self.assertTrue(self.fresh[prefix.arch]["system.reg"].startswith(
                b"WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch="
                + prefix.arch.encode() + b"\n"))

    def test_files_after_reg_add_come_back_and_read_as_reg_wrote_them(self):
        key = r"HKCU\VeskRoundTrip"
        names = ['q"uote', "back\\slash", "[bracket]", "tab\there", "new\nline", "ctl\x01\x1f\x7f",
                 "\u00e9", "\u03a3\u03af\u03b3\u03bc\u03b1", "\u041a\u043b\u044e\u0447",
                 "\u65e5\u672c\u8a9e", "\U0001F600", "n" * 300]
        adds = [
            ("REG_SZ", "\u00e9 \u03b1 \u044f \u65e5 \U0001F600 \"q\" \\ [b]", "1",
             "\u00e9 \u03b1 \u044f \u65e5 \U0001F600 \"q\" \\ [b]\0".encode("utf-16-le")),
            ("REG_EXPAND_SZ", "%SystemRoot%\\x", "2", "%SystemRoot%\\x\0".encode("utf-16-le")),
            ("REG_MULTI_SZ", "a\\0b\\0\u00e9", "7", "a\0b\0\u00e9\0\0".encode("utf-16-le")),
            ("REG_DWORD", "0xfffffffe", "4", b"\xfe\xff\xff\xff"),
            ("REG_QWORD", "0x123456789abcdef0", "11", bytes.fromhex("f0debc9a78563412")),
            ("REG_BINARY", "00ff10" * 40, "3", bytes.fromhex("00ff10" * 40)),
            ("REG_NONE", "abc", "0", "abc\0".encode("utf-16-le")),
            ("REG_DWORD_BIG_ENDIAN", "5", "5", b"\x05\0\0\0"),
        ]
        for prefix in self.prefixes:
            prefix.start()
        for index, (kind, data, _, _) in enumerate(adds):
            for prefix in self.prefixes:
                prefix.reg("add", key, "/v", names[index % len(names)] + kind, "/t", kind, "/d",
                           data, "/f")
        odd = ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\VeskRoundTrip\\odd]\r\n"
               "\"type\"=hex(1234abcd):01,02\r\n\"prop\"=hex(ffff0007):03,00,00,00\r\n"
               "\"oddsz\"=hex(1):41,00,42\r\n\"noterm\"=hex(2):41,00\r\n\"multi\"=hex(7):41,00\r\n"
               "\"big\"=hex(b):" + ",".join(["ab"] * 100) + "\r\n")
        for prefix in self.prefixes:
            path = os.path.join(prefix.folder, "odd.reg")
            with open(path, "w", encoding="utf-16") as file:
                file.write(odd)
            prefix.reg("import", "Z:" + path.replace("/", "\\"))
            for name in names:
                prefix.reg("add", key + "\\" + name.replace("\\", "").replace("\n", "")[:255],
                           "/ve", "/d", name, "/f")
            # Names that are the same in another case make one key, named as first made.
            for name in ("\u00c9t\u00e9", "\u00e9T\u00c9", "\u03a3\u0399\u0393\u039c\u0391",
                         "\u03c3\u03b9\u03b3\u03bc\u03b1", "\u041a\u041b\u042e\u0427",
                         "\u043a\u043b\u044e\u0447", "K", "\u212a", "\U00010400", "\U00010428"):
                prefix.reg("add", key + "\\case\\" + name, "/f")
            prefix.stop()
            self.round_trip(prefix, "after reg add")
            user = prefix.path("user.reg")
            for index, (kind, _, type_code, data) in enumerate(adds):
                status, out, err = tool("--query", user, "VeskRoundTrip",
                                        names[index % len(names)] + kind)
                self.assertEqual((0, b"%s %s\n" % (type_code.encode(), data.hex().encode())),
                                 (status, out), "%s %s: %r" % (prefix.arch, kind, err))
            status, out, _ = tool("--query", user, "VESKROUNDTRIP\\ODD", "TYPE")
            self.assertEqual(b"305441741 0102\n", out)
            text = prefix.read("user.reg")
            case = sections(text, "VeskRoundTrip\\\\case")
            self.assertEqual([b"VeskRoundTrip\\\\case\\\\" + name for name in
                              (b"K", b"\\xc9t\\xe9", b"\\x3a3\\x399\\x393\\x39c\\x391",
                               b"\\x41a\\x41b\\x42e\\x427", b"\\x212a", b"\\xd801\\xdc00",
                               b"\\xd801\\xdc28")],
                             [s[1:s.index(b"]")] for s in case], prefix.arch)

    def test_wine_folds_escapes_and_loads_as_the_reader_does(self):
        for prefix in self.prefixes:
            base = self.fresh[prefix.arch]["user.reg"]
            accepted = (case_keys() + escape_keys() + loader_sections()).encode("latin-1")
            refused = refused_sections().encode("latin-1")
            prefix.write("user.reg", base + accepted + refused)
            prefix.cycle()
            wine = prefix.read("user.reg")
            ours = saved_by_tool(base + accepted, prefix.folder)
            for key in ("CaseTest", "EscData", "EscName", "EscKey", "LoaderCases"):
                self.assertTrue(sections(wine, key), key)
                self.assertTrue(sections(ours, key) == sections(wine, key),
                                "%s: %s differs from Wine's" % (prefix.arch, key))
            for name, body, line, shown in REFUSED_CASES:
                found = sections(wine, "Refused\\\\" + name)
                if shown is None:
                    self.assertEqual([], found, name)
                else:
                    self.assertEqual(1, len(found), name)
                    for part in shown:
                        if part.startswith(b"!"):
                            self.assertNotIn(part[1:], found[0], name)
                        else:
                            self.assertIn(part + b"\n", found[0] + b"\n", name)
                # Alone, the case is refused, naming its line.
                path = os.path.join(prefix.folder, "refused.reg")
                with open(path, "wb") as file:
                    file.write(base + refused_section(name, body).encode("latin-1"))
                status, _, err = tool(path)
                self.assertEqual(1, status, name)
                expected = base.count(b"\n") + 1 + line
                self.assertRegex(err.decode("utf-8", "replace"), r" line %d: " % expected, name)

    def test_wine_reads_what_the_writer_writes(self):
        values = [
            ("VeskWritten", "plain", "1", "hello\0".encode("utf-16-le")),
            ("VeskWritten\\\u00e9\\[b]\"q\"", "\U0001F600\t\"\\", "2", "%x%\0".encode("utf-16-le")),
            ("VeskWritten", "", "7", "a\0\u65e5\0\0".encode("utf-16-le")),
            ("VeskWritten", "dword", "4", b"\x01\x02\x03\x04"),
            ("VeskWritten", "short", "4", b"\x01\x02"),
            ("VeskWritten", "binary", "3", bytes(range(256))),
            ("VeskWritten", "none", "0", b""),
            ("VeskWritten", "odd", "4294901767", b"\x03\0\0\0"),
            ("VeskWritten", "unterminated", "1", "ab".encode("utf-16-le")),
            ("VeskWritten", "lone", "1", b"\x00\xd8\0\0"),
            ("VeskWritten", "n" * 200, "3", b"\xff" * 30),
        ]
        for prefix in self.prefixes:
            prefix.write("user.reg", self.fresh[prefix.arch]["user.reg"])
            path = prefix.path("user.reg")
            for key, name, kind, data in values:
                status, out, err = tool("--set", path, key, name, kind, data.hex())
                self.assertEqual(0, status, err)
                prefix.write("user.reg", out)
            written = prefix.read("user.reg")
            result = prefix.reg("query", r"HKCU\VeskWritten", "/v", "plain")
            self.assertIn(b"hello", result.stdout)
            prefix.stop()
            self.assertTrue(sections(prefix.read("user.reg"), "VeskWritten") ==
                            sections(written, "VeskWritten"), prefix.arch)


if __name__ == "__main__":
    unittest.main()
