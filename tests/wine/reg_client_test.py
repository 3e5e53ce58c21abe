"""Wine's own reg.exe as an independent client of the registry: what vesk.exe
writes, reg reads back with the same type and data, and what reg adds, vesk.exe
shows in its rendering's forms."""

import os
import unittest

import wine_env

KEY = wine_env.TEST_KEY + r"\RegClient"


def reg_values(key):
    """The values of `key` as `reg query` shows them: {name: (type, data)},
    the default value under "(Default)"."""
    result = wine_env.reg("query", key)
    if result.status != 0:
        raise AssertionError("reg query %s failed: %r" % (key, result))
    values = {}
    for line in result.out.decode("cp1252").split("\r\n"):
        if line.startswith("    "):
            name, kind, data = (line[4:].split("    ", 2) + [""])[:3]
            values[name] = (kind, data)
    return values


class RegClientTest(unittest.TestCase):
    def setUp(self):
        wine_env.delete_test_key()
        self.assertEqual(0, wine_env.reg("add", KEY, "/f").status)

    def test_reg_reads_what_vesk_writes(self):
        writes = [
            (["Number", "5"], "Number", ("REG_DWORD", "0x5")),
            (["Largest", "4294967295"], "Largest", ("REG_DWORD", "0xffffffff")),
            (["Wrapped", "=", "4294967296"], "Wrapped", ("REG_DWORD", "0x0")),
            (["Empty", ""], "Empty", ("REG_DWORD", "0x0")),
            (["Negative", "-1"], "Negative", ("REG_SZ", "-1")),
            (["Words", "=two words"], "Words", ("REG_SZ", "two words")),
            (["=hello"], "(Default)", ("REG_SZ", "hello")),
            # Wildcards reach the program as typed, even where files match them.
            (["*", "?*"], "*", ("REG_SZ", "?*")),
        ]
        for args, _, _ in writes:
            result = wine_env.vesk_exe(KEY, *args, cwd=wine_env.WINDOWS_BUILD)
            self.assertEqual((0, b"", b""), result, args)
        self.assertTrue(os.listdir(wine_env.WINDOWS_BUILD))
        self.assertEqual({name: value for _, name, value in writes}, reg_values(KEY))

    def test_vesk_shows_what_reg_adds(self):
        adds = [
            ("/ve", "REG_SZ", "hello world"),
            ("a_text", "REG_SZ", "hello"),
            ("b_expand", "REG_EXPAND_SZ", r"%SystemRoot%\x"),
            ("c_multi", "REG_MULTI_SZ", r"one\0two"),
            ("d_number", "REG_DWORD", "0x10"),
            ("e_bytes", "REG_BINARY", "00FF100A"),
        ]
        for name, kind, data in adds:
            which = ["/ve"] if name == "/ve" else ["/v", name]
            result = wine_env.reg("add", KEY, *which, "/t", kind, "/d", data, "/f")
            self.assertEqual(0, result.status, result)
        # Wine's registry hands the values out sorted by name; these names sort
        # the same way under every rule.
        listing = wine_env.vesk_exe(KEY)
        self.assertEqual(
            (0, b"[default] = (STRING) hello world\r\n"
                b"a_text = (STRING) hello\r\n"
                b"b_expand = (EXPAND STRING) %SystemRoot%\\x\r\n"
                b"c_multi = (MULTI STRINGS) onetwo\r\n"
                b"d_number = (DWORD) 16\r\n"
                b"e_bytes = (BINARY) 0 ff 10 a \r\n", b""),
            listing)
        shown = wine_env.vesk_exe(KEY, "e_bytes")
        self.assertEqual((0, b"(BINARY) 0 ff 10 a \r\n", b""), shown)


if __name__ == "__main__":
    unittest.main()
