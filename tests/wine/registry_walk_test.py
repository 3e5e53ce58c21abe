"""The whole registry of the lane's prefix, walked key by key through the
8-bit functions by the end-to-end fixture (vesk_fixture walk): by the Windows
build's under Wine, and by the Linux build's over a copy of the registry that
Wine saved a moment before. The two walks must agree line for line and in
order: every key, every value's name, type and data, subkeys and values in
the order in which the enumerations hand them out, links followed; but for
the keys in KNOWN, each left out of both walks with its subtree, for the
reason that it gives.

HKEY_USERS (user.reg and userdef.reg) is walked in every lane, and so is
HKEY_LOCAL_MACHINE where the program sees it as the native vesk, a 64-bit
program, does (vesk.exe in a 32-bit prefix, vesk64.exe in a 64-bit one);
vesk.exe in a 64-bit prefix sees HKLM\\Software in the 32-bit view, so there
only HKLM\\System is walked."""

import difflib
import os
import re
import tempfile
import unittest

import wine_env

VOLATILE = "volatile: Wine makes it at every start and never writes it to the files"
REMADE = "made anew at every start of Wine, with the time of that start in its data"

# The keys whose walks differ: (root walked, the key's path below it as a
# regular expression, why). Paths are matched as text decoded from Latin-1.
USER = r"S-1-5-21-0-0-0-1000\\"
CONTROL = r"System\\CurrentControlSet\\Control\\"
NT_VERSION = r"Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\"
KNOWN = [
    ("HKU", USER + r"Software\\Wine\\Fonts\\Cache", VOLATILE),
    ("HKU", USER + r"Software\\Wine\\Temporary System Parameters", VOLATILE),
    ("HKU", USER + r"Control Panel\\International\\(\?+|[^\\]*[\x80-\xff][^\\]*)",
     "a name that code page 1252 cannot carry: vesk.exe sees it as question marks, "
     "and no key has that name"),
    ("HKLM", r"Hardware", VOLATILE),
    ("HKLM", NT_VERSION + r"NetworkCards", VOLATILE),
    ("HKLM", NT_VERSION + r"Perflib\\009",
     "Wine opens this key as its performance counters' text, which no enumeration reads "
     "(code 6); the files hold an ordinary key"),
    ("HKLM", CONTROL + r"Class\\\{4D36E968-E325-11CE-BFC1-08002BE10318\}", REMADE),
    ("HKLM", CONTROL + r"Class\\\{4D36E96E-E325-11CE-BFC1-08002BE10318\}", REMADE),
    ("HKLM", CONTROL + r"ComputerName\\ActiveComputerName", VOLATILE),
    ("HKLM", CONTROL + r"DeviceClasses\\[^\\]+\\[^\\]+\\#", VOLATILE),
    ("HKLM", CONTROL + r"ServiceCurrent", VOLATILE),
    ("HKLM", CONTROL + r"Video", VOLATILE),
    ("HKLM", r"System\\CurrentControlSet\\Hardware Profiles\\Current\\System", VOLATILE),
    ("HKLM", r"System\\MountedDevices", VOLATILE),
]


def text(field):
    """A hex field of a walk line ("-" for none) as text, byte for character."""
    return "" if field == "-" else bytes.fromhex(field).decode("latin-1")


def readable(line):
    """A walk line with its names and data decoded, for a report."""
    kind, path, *rest = line.split(" ")
    if kind == "value":
        name, type_code, data = rest
        return "value %s | %s | %s %r" % (text(path), text(name), type_code, text(data)[:60])
    return " ".join([kind, text(path)] + rest)


def kept(lines, root):
    """The walk lines of `root` (a root key, or a key below one) whose keys
    KNOWN does not leave out."""
    top, _, below = root.partition("\\")
    patterns = [re.compile("(%s)(\\\\|$)" % path) for where, path, _ in KNOWN if where == top]

    def full_path(line):
        path = text(line.split(" ", 2)[1])
        return below + "\\" + path if below and path else below or path

    return [line for line in lines if not any(p.match(full_path(line)) for p in patterns)]


def walk(run, root):
    """The lines of a walk of `root` by the fixture `run`, which must succeed."""
    result = run("walk", root)
    if result.status != 0:
        raise AssertionError("vesk_fixture walk %s failed (%d): %r"
                             % (root, result.status, result.err))
    return result.out.replace(b"\r\n", b"\n").decode("ascii").splitlines()


def windows_fixture(*args):
    return wine_env.wine(wine_env.windows_program("vesk_fixture.exe"), args)


class RegistryWalkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="vesk-registry-walk-")
        cls.prefix = wine_env.save_registry(os.path.join(cls.folder.name, "prefix"))
        cls.native = wine_env.NativeVesk(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.native.close()
        cls.folder.cleanup()

    def test_the_walks_agree(self):
        roots = ["HKU", "HKLM" if wine_env.sees_as_native(self.prefix) else r"HKLM\System"]
        for root in roots:
            with self.subTest(root=root):
                theirs = kept(walk(windows_fixture, root), root)
                mine = kept(walk(self.native.fixture, root), root)
                self.assertGreater(len(mine), 100, "the walk of %s found next to nothing" % root)
                if mine != theirs:
                    report = list(difflib.unified_diff(
                        [readable(line) for line in theirs], [readable(line) for line in mine],
                        "vesk_fixture.exe under Wine", "vesk_fixture on the copy", lineterm=""))
                    self.fail("the walks of %s differ:\n%s" % (root, "\n".join(report[:80])))


if __name__ == "__main__":
    unittest.main()
