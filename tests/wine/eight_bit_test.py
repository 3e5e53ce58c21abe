"""8-bit text under Wine: a value whose name and data hold every byte from 0x80
to 0xFF, put in place through the 8-bit registry functions by the fixture,
comes back byte for byte in vesk.exe's listing and single-value view.

Wine keeps names and data in UTF-16 and converts through the ANSI code page on
the way in and out; the runs are pinned to LC_ALL=C.UTF-8 (wine_env.LOCALE),
which gives code page 1252, a single-byte page in which each of these bytes
stands for one character and converts back to itself. Under a double-byte code
page some of these bytes would be lead bytes, and a listing would not hand
them back one for one. The bytes travel to the fixture in hex, because bytes
that are not valid UTF-8 would not survive Wine's conversion of the Unix
arguments."""

import unittest

import wine_env

KEY = wine_env.TEST_KEY + r"\EightBit"
HIGH_BYTES = bytes(range(0x80, 0x100))
NAME = b"n" + HIGH_BYTES
DATA = HIGH_BYTES + b" end"
REG_SZ = 1


def fixture(*args):
    return wine_env.wine(wine_env.windows_program("vesk_fixture.exe"), args)


class EightBitTest(unittest.TestCase):
    def setUp(self):
        wine_env.delete_test_key()
        put = fixture("put", KEY, NAME.hex(), str(REG_SZ), (DATA + b"\0").hex())
        self.assertEqual((0, b""), (put.status, put.err))

    def test_listing_gives_back_every_byte(self):
        self.assertEqual((0, NAME + b" = (STRING) " + DATA + b"\r\n", b""), wine_env.vesk_exe(KEY))

    def test_the_fixture_reads_back_what_it_wrote(self):
        # The store itself kept the bytes, independent of vesk.exe's reading.
        dump = fixture("dump", KEY)
        self.assertEqual(0, dump.status)
        self.assertIn(b"value - %s %d %s\r\n" % (NAME.hex().encode(), REG_SZ, (DATA + b"\0").hex().encode()),
                      dump.out)

    def test_a_text_typed_as_an_argument_arrives_in_the_ansi_code_page(self):
        # Through the arguments only characters of the code page travel: the
        # UTF-8 text "é€" reaches the program as its code page 1252 bytes.
        self.assertEqual((0, b"", b""), wine_env.vesk_exe(KEY, "typed", "é€"))
        self.assertEqual((0, b"(STRING) \xe9\x80\r\n", b""), wine_env.vesk_exe(KEY, "typed"))


if __name__ == "__main__":
    unittest.main()
