"""Key names in code page 932, the Japanese double-byte ANSI code page, under
Wine. Wine takes the ANSI code page from the Unix locale, so the test makes a
Japanese Shift-JIS locale of its own with localedef, in a temporary folder
that LOCPATH names, and runs the program under test in it: the run time then
starts in code page 932, and arguments arrive as the Shift-JIS bytes that were
given. The names hold 表 (95 5C) and ソフト (ソ is 83 5C), whose second bytes
are the byte of a backslash.

Wine's reg.exe is the witness of what reached the registry: `reg export`
writes the subtree to a file in UTF-16, which the test decodes and compares
with the names vesk was given, and its listing, byte for byte in 932.

glibc calls its Shift-JIS character map SHIFT_JIS, a name that Wine 8 does not
know as a Unix code page (it knows the map's alias, SJIS): under that name
Wine would read the arguments as UTF-8. The test's copy of the map carries
the alias as its name."""

import gzip
import os
import subprocess
import tempfile
import unittest

import wine_env

BASE = wine_env.TEST_KEY + r"\CodePage932"
HYO = "表"
SOFUTO = "ソフト"
SHIFT_JIS_MAP = "/usr/share/i18n/charmaps/SHIFT_JIS.gz"
LOCALE_NAME = "ja_JP.SJIS"


def sjis(text):
    """`text` in code page 932, as the program gets and writes it."""
    return text.encode("cp932")


def make_locale(folder):
    """Compiles ja_JP over the Shift-JIS map, renamed SJIS, into `folder`."""
    with gzip.open(SHIFT_JIS_MAP) as source:
        charmap = source.read()
    charmap = charmap.replace(b"<code_set_name> SHIFT_JIS\n", b"<code_set_name> SJIS\n", 1)
    if b"<code_set_name> SJIS\n" not in charmap:
        raise AssertionError("no code_set_name line in " + SHIFT_JIS_MAP)
    charmap_path = os.path.join(folder, "SJIS")
    with open(charmap_path, "wb") as target:
        target.write(charmap)
    subprocess.run(["localedef", "--no-warnings=ascii", "-f", charmap_path, "-i", "ja_JP",
                    os.path.join(folder, LOCALE_NAME)], check=True, capture_output=True)


def exported_tree(key):
    """What reg.exe sees under `key`: {path below key: {name: data}} of its
    subtree, through `reg export` into a UTF-16 file. Texts only (REG_SZ)."""
    with tempfile.TemporaryDirectory(prefix="vesk-export-") as folder:
        path = os.path.join(folder, "tree.reg")
        result = wine_env.reg("export", key, wine_env.wine_path(path), "/y")
        if result.status != 0:
            raise AssertionError("reg export %s failed: %r" % (key, result))
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
    tree = {}
    current = None
    for line in text.split("\r\n"):
        if line.startswith("[") and line.endswith("]"):
            full = line[1:-1]
            prefix = "HKEY_CURRENT_USER" + key[len("HKCU"):]
            if not (full == prefix or full.startswith(prefix + "\\")):
                raise AssertionError("exported key outside %s: %r" % (key, full))
            current = tree.setdefault(full[len(prefix) + 1:], {})
        elif line.startswith('"'):
            name, data = line.split("=", 1)
            current[name[1:-1]] = data[1:-1]
    return tree


class CodePage932Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="vesk-locale-")
        make_locale(cls.folder.name)
        cls.japanese = {"LOCPATH": cls.folder.name, "LC_ALL": LOCALE_NAME}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        wine_env.delete_test_key()

    def vesk(self, *args):
        """The program under test in the Japanese locale, its texts in 932."""
        return wine_env.vesk_exe(*[sjis(arg) for arg in args], env=self.japanese)

    def test_the_run_time_starts_in_code_page_932(self):
        check = wine_env.windows_program("multibyte_text_check.exe")
        self.assertEqual((0, b"932\r\n", b""),
                         wine_env.wine(check, ["code-page"], env=self.japanese))

    def test_keys_through_names_whose_second_bytes_are_backslashes(self):
        steps = [
            ["-c", r"HKCU\Software"], ["-c", wine_env.TEST_KEY], ["-c", BASE],
            ["-c", BASE + "\\" + HYO],
            ["-c", BASE + "\\" + SOFUTO],
            ["-c", BASE + "\\" + SOFUTO + "\\" + HYO],
            [BASE + "\\" + SOFUTO + "\\" + HYO, HYO, SOFUTO],
        ]
        for step in steps:
            self.assertEqual((0, b"", b""), self.vesk(*step), step)
        self.assertEqual({"": {}, HYO: {}, SOFUTO: {}, SOFUTO + "\\" + HYO: {HYO: SOFUTO}},
                         exported_tree(BASE))
        # Wine hands subkeys out in its own order; ソ (U+30BD) sorts before 表 (U+8868).
        self.assertEqual((0, sjis(SOFUTO + "\\\r\n" + HYO + "\\\r\n"), b""), self.vesk(BASE))
        self.assertEqual((0, sjis("(STRING) " + SOFUTO + "\r\n"), b""),
                         self.vesk(BASE + "\\" + SOFUTO + "\\" + HYO, HYO))
        self.assertEqual((0, sjis(HYO + " = (STRING) " + SOFUTO + "\r\n"), b""),
                         self.vesk(BASE + "\\" + SOFUTO + "\\" + HYO))

        for step in [["-d", BASE + "\\" + SOFUTO + "\\" + HYO, HYO],
                     ["-d", BASE + "\\" + SOFUTO + "\\" + HYO],
                     ["-d", BASE + "\\" + HYO]]:
            self.assertEqual((0, b"", b""), self.vesk(*step), step)
        self.assertEqual({"": {}, SOFUTO: {}}, exported_tree(BASE))
        self.assertEqual((0, b"", b""), self.vesk("-d", BASE + "\\" + SOFUTO))
        self.assertEqual({"": {}}, exported_tree(BASE))

    def test_the_run_time_s_own_lead_bytes(self):
        # Searches and comparisons by character under 932 and 1252, set by
        # the check itself; it prints each failure.
        check = wine_env.windows_program("multibyte_text_check.exe")
        self.assertEqual((0, b"", b""), wine_env.wine(check, []))


if __name__ == "__main__":
    unittest.main()
