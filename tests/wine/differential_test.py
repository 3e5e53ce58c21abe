"""The differential run: the same scenarios on vesk.exe under Wine, over a
fresh key of the prefix, and on the Linux vesk, both over a fresh store and
over a fresh copy of the same prefix's registry, which Wine saved for it at
the start of this run. Every step must give the same exit status, the same
standard output once CR LF is folded to LF, and the same standard error up to
the system's own text: the context of a registry error ("CReg::Open: ") is
compared, the description after it is each platform's own. The differences
that remain are listed in the README."""

import os
import re
import tempfile
import unittest

import wine_env

# The scenarios' own key, on both platforms. The native store starts with an
# empty current-user key, so each scenario first creates the levels above it.
BASE = wine_env.TEST_KEY + r"\Diff"
SETUP = [["-c", r"HKCU\Software"], ["-c", wine_env.TEST_KEY], ["-c", BASE]]

# Each scenario is a list of command lines; "{K}" stands for BASE. Value and
# subkey names are chosen so that both platforms' enumeration orders agree:
# values are created in name order (Wine hands them out sorted by name), and
# subkey names hold only letters and digits (Wine folds them to lower case to
# sort them, Windows to upper case).
SCENARIOS = {
    "values are written, shown and listed": [
        ["{K}", "=default text"],
        ["{K}", "Size", "5"],
        ["{K}", "Text", "=two words"],
        ["{K}", "Zero", ""],
        ["{K}"],
        ["{K}", "Size"],
        ["{K}", ""],
        ["{K}", "[default]"],
        ["{K}", "Missing"],
        ["-v", "{K}", "Text"],
    ],
    "the typing rule": [
        ["{K}", "a", "007"], ["{K}", "b", "4294967295"], ["{K}", "c", "4294967296"],
        ["{K}", "d", "-1"], ["{K}", "e", "0x10"], ["{K}", "f", "5 "], ["{K}", "g", "+5"],
        ["{K}"],
    ],
    "names are case-insensitive and keep their first spelling": [
        ["{K}", "mm", "1"], ["{K}", "MM", "2"], ["{K}"], ["{K}", "Mm"],
        ["-c", r"{K}\Sub"], ["-c", r"{K}\SUB"], ["{K}"], [r"{K}\sub"],
    ],
    "subkeys and values are listed subkeys first": [
        ["-c", r"{K}\b2"], ["-c", r"{K}\A1"], ["-c", r"{K}\c3"],
        ["{K}", "alpha", "1"], ["{K}", "beta", "x"], ["{K}"],
    ],
    "create and delete keys and values": [
        ["-c", r"{K}\A"], ["-c", r"{K}\A\B"], ["-c", r"{K}\A"],
        ["-c", r"{K}\Missing\B"],
        ["-d", r"{K}\A"],
        ["-d", r"{K}\A\B"], ["-d", r"{K}\A\B"], ["-d", r"{K}\A"], [r"{K}\A"],
        ["{K}", "v", "1"], ["-d", "{K}", "v"], ["-d", "{K}", "v"],
        ["{K}", "=x"], ["{K}", "[Default]", "y"], ["-d", "{K}", "[default]"], ["{K}"],
        ["-d", "{K}", "[Default]"], ["{K}"],
    ],
    "usage errors and unknown command words": [
        ["-c", r"{K}\A", "Name"], ["-c", r"{K}\A", "=x"], ["-d", r"{K}\A", "Name", "Data"],
        ["-x", "{K}"], ["-V", "{K}"], ["--v", "{K}"], ["-", "{K}"], ["-x"], ["-v"],
        ["{K}"],
    ],
    "root names": [
        [r"hkcu\Software"], [r"HKCU/Software"], [r"HKCU \Software"], [r"\Software"],
        ["HKPD"], ["HKEY_PERFORMANCE_DATA"], [""], ["hkcu\\"], ["HKPD", "v"], ["HKPD", "v", "1"],
        ["-c", "hkcu\\A"], ["-d", "hkcu\\A"], ["-d", "HKPD", "v"],
        ["HKEY_CURRENT_USER\\" + BASE[5:], "n", "1"], ["{K}", "n"],
        [r"HKCR\VeskDiffAlias", "=through the classes root"],
        [r"HKLM\Software\Classes\VeskDiffAlias", ""], ["-c", r"HKCR\VeskDiffAlias\Sub"],
        [r"HKEY_CLASSES_ROOT\VeskDiffAlias"],
        ["-d", r"HKCR\VeskDiffAlias\Sub"], ["-d", r"HKLM\Software\Classes\VeskDiffAlias"],
        [r"HKCR\VeskDiffAlias"],
        ["-c", r"HKCC\VeskDiffConfig"], [r"HKCC\VeskDiffConfig", "c", "1"],
        [r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\VeskDiffConfig", "c"],
        ["-d", r"HKEY_CURRENT_CONFIG\VeskDiffConfig"],
    ],
    "odd paths": [
        ["-c", r"{K}\A"], [r"{K}\A" + "\\"], [r"{K}\\A"], ["-c", r"{K}\P\\"],
        [r"HKCU\\Software"], ["-c", r"HKCU\\VeskDiffLeading"], ["-d", r"HKCU\\VeskDiffLeading"],
        ["-d", "HKCU"], ["-d", "HKCU\\"], ["HKCU\\", "VeskDiffNoValue"],
        ["{K}", "\"quoted\""], ["\"{K}\"", "q", "1"], ["{K}\"", "q"], ["{K}"],
    ],
    "values whose names and data hold separators": [
        ["{K}", "a = b", "c = d"], ["{K}", "b=c"], ["{K}", "c", "==d"], ["{K}", "d", "=", "=e"],
        ["{K}", "e", "=", "f", "g"], ["{K}", "f\nline", "two\nlines"], ["{K}"],
    ],
    "value data at the buffer's limits": [
        ["{K}", "a", "x" * 1023], ["{K}", "a"], ["{K}", "b", "y" * 1024], ["{K}"],
        ["{K}", "n" * 16383, "1"], ["{K}", "n" * 16384, "1"],
    ],
    # Past 260 bytes of path Wine answers 234 where the stand-in answers 87
    # (the status and the context agree, the code is not compared); below that
    # a key whose name is within the limit but whose path is longer opens on
    # the stand-in only, so it is only listed.
    "names at the registry's limits": [
        ["-c", "{K}\\" + "k" * 255], ["{K}"],
        ["-c", "{K}\\" + "k" * 257], ["-c", "{K}\\" + "k" * 300],
        ["{K}\\" + "k" * 257], ["{K}\\" + "k" * 300], ["-d", "{K}\\" + "k" * 300],
        ["-d", "{K}\\" + "k" * 255], ["{K}"],
        ["{K}", "v" * 16384], ["-d", "{K}", "v" * 16384], ["{K}", "v" * 16384, "1"],
        ["{K}", "v" * 16383, "1"], ["{K}", "v" * 16384], ["-d", "{K}", "v" * 16384], ["{K}"],
        ["-d", "{K}", "v" * 16383], ["{K}", "v" * 16383],
    ],
}

# Scenarios that hold only on a prefix, where the Linux vesk reads the keys
# that Wine made there, which a store lacks, and lists keys in Wine's order:
# values sorted by name and subkeys by name folded to lower case, so that "_"
# and "[" sort before letters. The store keeps Windows' orders instead (values
# as they were created, subkeys folded to upper case), which Wine does not.
PREFIX_SCENARIOS = {
    "values and subkeys are listed in Wine's order": [
        ["{K}", "zeta", "1"], ["{K}", "Alpha", "2"], ["{K}", "_under", "3"], ["{K}", "mid", "x"],
        ["{K}", "=default"], ["{K}", "alphabet", "4"], ["{K}", "[open", "5"],
        ["-c", r"{K}\bA"], ["-c", r"{K}\b~"], ["-c", r"{K}\B["], ["-c", r"{K}\b_"],
        ["-c", r"{K}\B]"], ["-c", r"{K}\b^"], ["-c", r"{K}\b`"], ["-c", r"{K}\b"], ["{K}"],
        ["-d", "{K}", "Alpha"], ["{K}", "ALPHA", "6"], ["-d", r"{K}\B["], ["-c", r"{K}\b["],
        ["{K}"],
    ],
    # Names in other case beyond ASCII, matched as Wine matches them (the store
    # folds ASCII letters alone). Only Latin-1 letters and Ÿ, which code page
    # 1252 carries, and an output of ASCII alone: vesk.exe's 8-bit text is 1252.
    "names beyond ASCII match in either case": [
        ["{K}", "caf\u00e9", "1"], ["{K}", "CAF\u00c9"], ["{K}", "\u00ff", "2"], ["{K}", "\u0178"],
        ["-c", "{K}\\\u00d6l"], ["{K}\\\u00f6L", "n", "3"], ["{K}\\\u00d6l", "N"],
        ["-d", "{K}\\\u00f6l"], ["-d", "{K}", "Caf\u00c9"], ["{K}", "caf\u00e9"], ["{K}", "\u0178"],
    ],
    # Keys that Wine made in the prefix, and that both views share.
    "the prefix's own keys": [
        ["HKU"], [r"HKCU\Control Panel\Desktop"], [r"HKCU\Control Panel\Desktop\WindowMetrics"],
        [r"HKU\.Default\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"],
        [r"HKLM\System\CurrentControlSet\Services"],
        [r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"],
        [r"HKCU\Control Panel\Desktop", "UserPreferencesMask"],
    ],
}

# Keys outside BASE that scenarios touch; each run starts without them.
OUTSIDE_KEYS = [r"HKLM\Software\Classes\VeskDiffAlias", r"HKCC\VeskDiffConfig",
                r"HKCU\VeskDiffLeading", r"HKCU\VeskDiffNoValue"]

CONTEXT = re.compile(rb"^CReg::[A-Za-z]+: ")


def comparable(result):
    """What a step must agree on: status, output with CR LF folded, and the
    error output, cut after the context when it is a registry error."""
    error = result.err.replace(b"\r\n", b"\n")
    context = CONTEXT.match(error)
    if context:
        error = context.group(0) + b"..."
    return result.status, result.out.replace(b"\r\n", b"\n"), error


def differences(steps, registries):
    """Runs the steps on a fresh key under Wine and on the Linux vesk over
    each of `registries` ({name: None for a fresh store, or a prefix to copy}),
    each fresh and without the scenarios' keys; returns the steps whose
    results differ, each with the registry's name and both results."""
    for key in [wine_env.TEST_KEY] + OUTSIDE_KEYS:
        wine_env.delete_test_key(key)
    natives = {name: wine_env.NativeVesk(prefix) for name, prefix in registries.items()}
    try:
        for native in natives.values():
            for key in [wine_env.TEST_KEY] + OUTSIDE_KEYS:
                native.fixture("wipe", key)
        found = []
        for step in SETUP + steps:
            args = [arg.replace("{K}", BASE) for arg in step]
            theirs = comparable(wine_env.vesk_exe(*args))
            for name, native in natives.items():
                mine = comparable(native(*args))
                if mine != theirs:
                    found.append((name, step, mine, theirs))
        return found
    finally:
        for native in natives.values():
            native.close()


def describe(found):
    """One paragraph per differing step: the registry, the step's arguments
    and both results."""
    return "\n".join("%r\n  linux (%s): %r\n  wine: %r" % (step, name, mine, theirs)
                     for name, step, mine, theirs in found)


class DifferentialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="vesk-differential-")
        cls.prefix = wine_env.save_registry(os.path.join(cls.folder.name, "prefix"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_scenarios(self):
        for name, steps in SCENARIOS.items():
            with self.subTest(scenario=name):
                found = differences(steps, {"store": None, "prefix": self.prefix})
                self.assertFalse(found, "the platforms differ:\n" + describe(found))

    def test_wine_orders_on_a_prefix(self):
        for name, steps in PREFIX_SCENARIOS.items():
            with self.subTest(scenario=name):
                found = differences(steps, {"prefix": self.prefix})
                self.assertFalse(found, "the platforms differ:\n" + describe(found))


if __name__ == "__main__":
    unittest.main()
