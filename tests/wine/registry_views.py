"""The two views of the registry in a 64-bit prefix, with Wine's reg.exe as
the witness, told which view to look at with /reg:32 or /reg:64. The 32-bit
vesk.exe works in the 32-bit view, in which HKLM\\Software is the 64-bit
view's HKLM\\Software\\WOW6432Node; the 64-bit vesk64.exe works in the 64-bit
view. HKCU\\Software is one key in both views.

Needs both programs: scripts/test-windows runs it in the 64-bit prefix, with
VESK_WINDOWS32_BUILD and VESK_WINDOWS64_BUILD naming the two build trees."""

import os
import unittest

import wine_env

PROGRAMS = {
    32: os.path.join(os.environ.get("VESK_WINDOWS32_BUILD", wine_env.WINDOWS_BUILD), "vesk.exe"),
    64: os.path.join(os.environ.get("VESK_WINDOWS64_BUILD", wine_env.ROOT + "/build-windows64"),
                     "vesk64.exe"),
}
OTHER = {32: 64, 64: 32}
MACHINE_KEYS = [r"HKLM\Software\VeskViews32", r"HKLM\Software\VeskViews64",
                r"HKLM\Software\VeskViewsBoth"]
USER_KEY = wine_env.TEST_KEY + r"\Views"


def vesk(bits, *args):
    """The 32-bit or the 64-bit program with `args`."""
    return wine_env.wine(PROGRAMS[bits], args)


def reg(bits, *args):
    """reg.exe in the 32-bit or the 64-bit view."""
    return wine_env.reg(*args, "/reg:%d" % bits)


def reg_values(bits, key):
    """The values of `key` in one view as `reg query` shows them, {name:
    data}; None when the view has no such key."""
    result = reg(bits, "query", key)
    if result.status != 0:
        return None
    values = {}
    for line in result.out.decode("cp1252").split("\r\n"):
        if line.startswith("    "):
            name, _, data = (line[4:].split("    ", 2) + ["", ""])[:3]
            values[name] = data
    return values


class RegistryViewsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(all(os.path.exists(p) for p in PROGRAMS.values()), PROGRAMS)
        for key in MACHINE_KEYS:
            for bits in (32, 64):
                reg(bits, "delete", key, "/f")
        wine_env.delete_test_key()

    def test_each_program_writes_hklm_software_in_its_own_view(self):
        for bits in (32, 64):
            with self.subTest(program=bits):
                key = r"HKLM\Software\VeskViews%d" % bits
                self.assertEqual((0, b"", b""), vesk(bits, "-c", key))
                self.assertEqual((0, b"", b""), vesk(bits, key, "by", "=%d-bit" % bits))
                self.assertEqual({"by": "%d-bit" % bits}, reg_values(bits, key))
                self.assertIsNone(reg_values(OTHER[bits], key))
                self.assertEqual((0, b"(STRING) %d-bit\r\n" % bits, b""), vesk(bits, key, "by"))
                missing = vesk(OTHER[bits], key, "by")
                self.assertEqual(1, missing.status)
                self.assertTrue(missing.err.startswith(b"CReg::Open: "), missing.err)
        # The 64-bit view holds the 32-bit one under WOW6432Node.
        self.assertEqual({"by": "32-bit"},
                         reg_values(64, r"HKLM\Software\WOW6432Node\VeskViews32"))
        self.assertEqual((0, b"(STRING) 32-bit\r\n", b""),
                         vesk(64, r"HKLM\Software\WOW6432Node\VeskViews32", "by"))

    def test_each_reads_what_the_other_wrote_under_hkcu_software(self):
        for step in [(32, "-c", r"HKCU\Software"), (32, "-c", wine_env.TEST_KEY),
                     (32, "-c", USER_KEY), (32, USER_KEY, "from32", "1"),
                     (64, USER_KEY, "from64", "2")]:
            self.assertEqual((0, b"", b""), vesk(*step), step)
        for bits in (32, 64):
            self.assertEqual((0, b"from32 = (DWORD) 1\r\nfrom64 = (DWORD) 2\r\n", b""),
                             vesk(bits, USER_KEY))
            self.assertEqual({"from32": "0x1", "from64": "0x2"}, reg_values(bits, USER_KEY))

    def test_each_deletes_only_in_its_own_view(self):
        key = r"HKLM\Software\VeskViewsBoth"
        for bits in (32, 64):
            self.assertEqual(0, reg(bits, "add", key + r"\Sub", "/v", "s", "/d", "y", "/f").status)
            self.assertEqual(0, reg(bits, "add", key, "/v", "v", "/d", "x", "/f").status)
        for bits in (32, 64):
            with self.subTest(program=bits):
                self.assertEqual((0, b"", b""), vesk(bits, "-d", key, "v"))
                self.assertEqual((0, b"", b""), vesk(bits, "-d", key + r"\Sub"))
                self.assertEqual({}, reg_values(bits, key))
                self.assertIsNone(reg_values(bits, key + r"\Sub"))
                self.assertEqual((0, b"", b""), vesk(bits, "-d", key))
                self.assertIsNone(reg_values(bits, key))
                if bits == 32:
                    # The 64-bit view has kept all of its own.
                    self.assertEqual({"v": "x"}, reg_values(64, key))
                    self.assertEqual({"s": "y"}, reg_values(64, key + r"\Sub"))


if __name__ == "__main__":
    unittest.main()
