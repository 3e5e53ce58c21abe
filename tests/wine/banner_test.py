"""The banner through the real resource path: the program under test and three
programs built from the same sources with other resources, run without
arguments under Wine. Standard output is a text-mode stream there, so every
line ends in CR LF."""

import os
import unittest

import wine_env
from build_version import version_text

# The version that the build generated, which the real resource carries.
VERSION = version_text(os.path.join(wine_env.WINDOWS_BUILD, "generated", "version.h")).encode()

USAGE = [
    b"Usage: vesk [command] [key] [value][=new value]",
    b"  -v   view subkeys and values",
    b"  -c   create key",
    b"  -d   delete key/value",
]

# Program, and the version text that its resources must give the banner.
CASES = [
    (wine_env.PROGRAM, VERSION),  # the real resource
    ("vesk_no_version.exe", b"Unknown"),  # no resources at all
    ("vesk_us_strings.exe", b"Unknown"),  # only a string table 040904b0
    ("vesk_version_2_5.exe", b"2.5"),  # FileVersion "2.5", fixed version 1.0.0.2
]


class BannerTest(unittest.TestCase):
    def test_usage_text_of_each_resource(self):
        for program, version in CASES:
            with self.subTest(program=program):
                result = wine_env.wine(wine_env.windows_program(program), [])
                self.assertEqual((0, b""), (result.status, result.err))
                self.assertTrue(result.out.endswith(b"\r\n"), result.out)
                lines = result.out[:-2].split(b"\r\n")
                self.assertEqual(6, len(lines), result.out)
                self.assertEqual(b"Vesk Version " + version, lines[0])
                credit = lines[1]
                self.assertTrue(credit.startswith(b" ") and not credit.startswith(b"  "), credit)
                self.assertNotIn(b"\n", credit)
                self.assertEqual(USAGE, lines[2:])

    def test_an_empty_argument_is_a_key_argument_not_the_usage_call(self):
        # Wine hands the empty argument on as one. The empty root name names no
        # root key; opening the null key with no path gives the null key back,
        # and the listing's first call on it fails.
        result = wine_env.vesk_exe("")
        self.assertEqual((1, b""), (result.status, result.out))
        self.assertTrue(result.err.startswith(b"CReg::EnumKey: "), result.err)


if __name__ == "__main__":
    unittest.main()
