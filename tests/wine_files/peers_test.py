"""Wine as the native vesk's peer on one prefix, the two taking turns (each
Wine run ends with its server, which saves the files):

- Wine's reg.exe exports exactly what the native fixture and vesk wrote, of
  every type, with names that need escapes and non-ASCII names, and Wine's
  server, loading that user.reg and saving it again, writes back what vesk
  wrote;
- the native fixture and vesk read exactly what reg.exe wrote (reg add, and
  reg import for every type);
- names of keys and values match in any case as Wine matches them, both ways
  (reg.exe makes, vesk opens; vesk makes, reg.exe opens), where Wine folds the
  case and where it does not;
- vesk lists a key's subkeys and values in Wine's order.

The case folding and the order of every single UTF-16 unit are proven in
round_trip_test.py."""

import os
import random
import struct

from prefix_session import for_each_arch, sections, wine_path  # tests/reliability on the path
from store_session import parse_listing  # noqa: E402  (tests/reliability)

# The registry's value types.
REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN = 0, 1, 2, 3, 4, 5
REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST, REG_QWORD = 6, 7, 8, 11
TEXT_TYPES = (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ)

NATIVE_KEY = r"HKCU\Software\PeerNative"
WINE_KEY = r"HKCU\Software\PeerWine"

# Every kind of value: its name (empty for the default value), type and data.
# Text is a str, which the files hold as UTF-16 and the 8-bit functions of the
# native stand-in carry as UTF-8, zero characters included; other data are
# bytes. `exported` is False where reg export does not show the data exactly
# (it reads a short DWORD as four bytes).
VALUES = [
    # name, type, data, exported
    ("text", REG_SZ, "héllo Ωμέγα Привет 日本 😀\0", True),
    ("", REG_SZ, "the default\0", True),
    ("empty text", REG_SZ, "\0", True),
    ("expand", REG_EXPAND_SZ, "%SystemRoot%\\system32\0", True),
    ("multi", REG_MULTI_SZ, "one\0двa\0日本\0\0", True),
    ("dword", REG_DWORD, struct.pack("<I", 0xDEADBEEF), True),
    ("qword", REG_QWORD, struct.pack("<Q", 0x0123456789ABCDEF), True),
    ("binary", REG_BINARY, bytes(range(256)) * 2, True),
    ("empty binary", REG_BINARY, b"", True),
    ("none", REG_NONE, b"\x01\x02", True),
    ("empty none", REG_NONE, b"", True),
    ("big endian", REG_DWORD_BIG_ENDIAN, b"\x00\x00\x01\x02", True),
    ("link", REG_LINK, "\\Registry\\Machine\\Software".encode("utf-16-le"), True),
    ("resource list", REG_RESOURCE_LIST, b"\x01\x00\x00\x00", True),
    ("odd type", 0x1234, b"\xff", True),
    ("highest type", 0xFFFFFFFF, b"\x00\x01", True),
    ("short dword", REG_DWORD, b"\x01\x02\x03", False),
    ("quote\"back\\slash", REG_SZ, "x\"y\\z\0", True),
    ("[brackets]=eq", REG_SZ, "[a]=b\0", True),
    ("tab\tline\nbreak\rcr", REG_SZ, "a\tb\nc\rd\0", True),
    ("\x01\x1b\x7f controls", REG_BINARY, b"\x00", True),
    ("é Ωμέγα Привет 日本 😀", REG_SZ, "é\0", True),
]

# What the native vesk writes from its command line: arguments, then the value
# as the files hold it.
VESK_WRITES = [
    (["név", "héllo Ω 日本"], ("név", REG_SZ, "héllo Ω 日本\0")),
    (["count", "42"], ("count", REG_DWORD, struct.pack("<I", 42))),
]

# What reg add writes: its /v, /t and /d, then the value that Wine stores
# (measured under Wine 8: reg add takes REG_NONE data as text, and puts a
# REG_DWORD_BIG_ENDIAN's number in little-endian order).
REG_ADDS = [
    ("add sz", "REG_SZ", "héllo Ω 日本 😀", REG_SZ, "héllo Ω 日本 😀\0"),
    ("add expand", "REG_EXPAND_SZ", "%TEMP%\\x", REG_EXPAND_SZ, "%TEMP%\\x\0"),
    ("add multi", "REG_MULTI_SZ", "a\\0bé\\0c", REG_MULTI_SZ, "a\0bé\0c\0\0"),
    ("add dword", "REG_DWORD", "0x2a", REG_DWORD, struct.pack("<I", 42)),
    ("add qword", "REG_QWORD", "0x123456789", REG_QWORD, struct.pack("<Q", 0x123456789)),
    ("add binary", "REG_BINARY", "00ff10", REG_BINARY, b"\x00\xff\x10"),
    ("add none", "REG_NONE", "00ff", REG_NONE, "00ff\0".encode("utf-16-le")),
    ("add big endian", "REG_DWORD_BIG_ENDIAN", "0x01020304", REG_DWORD_BIG_ENDIAN,
     struct.pack("<I", 0x01020304)),
]

# What vesk shows of some of reg add's values.
VESK_READS = [
    ("add sz", "(STRING) héllo Ω 日本 😀\n"),
    ("add multi", "(MULTI STRINGS) abéc\n"),
    ("add dword", "(DWORD) 42\n"),
    ("add binary", "(BINARY) 0 ff 10 \n"),
]

# Names that Wine takes as one in any case, and names it keeps apart: one is
# made, the other is looked for (the whole name, for keys and for values).
CASES = [
    # made, looked for, the same name
    ("ΑΒΓΔ ΈΨΙΛΟΝ", "αβγδ έψιλον", True),
    ("ÉCOLE ÀÇÑÞ", "école àçñþ", True),
    ("ПРИВЕТ ЁЖ", "привет ёж", True),
    ("ＡＢＣ Ÿ", "ａｂｃ ÿ", True),
    ("😀 MIX", "😀 mix", True),
    # Title case, the Kelvin sign, dotted I, capital sharp s: Wine keeps
    # them apart; outside the BMP nothing is folded.
    ("\u01c5 title case", "\u01c6 title case", False),
    ("\u212a kelvin", "k kelvin", False),
    ("\u0130 dotted", "i dotted", False),
    ("\u1e9e sharp", "ß sharp", False),
    ("\U00010400 deseret", "\U00010428 deseret", False),
]

# Names whose order Wine and Windows differ on, and names beyond ASCII.
ORDER_NAMES = ["a", "A_", "ab", "a0", "_", "[x", "^y", "`z", "Zed", "~", "{", "é", "É1", "e",
               "f", "Ω", "ω1", "Ж", "я", "日本", "😀", "ｚ", "aa", "AAA"]


def file_data(data):
    """A value's data as the files and reg.exe have it."""
    return data.encode("utf-16-le") if isinstance(data, str) else data


def native_data(type_, data):
    """A value's data as the native 8-bit functions carry it."""
    return data.encode("utf-8") if type_ in TEXT_TYPES else data


def hex_or_dash(data):
    """The fixture's form of bytes: hex, or "-" for none."""
    return data.hex() if data else "-"


def quoted(text):
    """A name or text in quotes as a .reg file has it."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return '"%s"' % escaped.replace("\n", "\\n").replace("\r", "\\r")


def unquote(line, start):
    """The quoted text that begins at line[start] (a quote), unescaped as
    reg export escapes it, and where it ends."""
    escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}
    text, i = [], start + 1
    while line[i] != '"':
        if line[i] == "\\":
            i += 1
            text.append(escapes.get(line[i], line[i]))
        else:
            text.append(line[i])
        i += 1
    return "".join(text), i + 1


def parse_export(data):
    """A file that reg export wrote, as {key path: [(name, type, bytes)]},
    keys and values in the order written."""
    lines = data.decode("utf-16").split("\r\n")
    assert lines[0] == "Windows Registry Editor Version 5.00", lines[0]
    keys, values, pending = {}, None, ""
    for line in lines[1:]:
        line = pending + line.lstrip(" ") if pending else line
        if line.endswith("\\") and "=hex" in line:
            pending = line[:-1]
            continue
        pending = ""
        if line.startswith("[") and line.endswith("]"):
            values = keys.setdefault(line[1:-1], [])
        elif line:
            name, end = ("", 1) if line.startswith("@") else unquote(line, 0)
            assert line[end] == "=", line
            text = line[end + 1:]
            if text.startswith('"'):
                string, _ = unquote(text, 0)
                values.append((name, REG_SZ, (string + "\0").encode("utf-16-le")))
            elif text.startswith("dword:"):
                values.append((name, REG_DWORD, struct.pack("<I", int(text[6:], 16))))
            else:
                kind, _, digits = text.partition(":")
                type_ = REG_BINARY if kind == "hex" else int(kind[4:-1], 16)
                values.append((name, type_, bytes.fromhex(digits.replace(",", ""))))
    return keys


def import_file(keys):
    """A .reg file that reg import reads: for each (key, rows) of `keys`, the
    key (HKEY_CURRENT_USER\\...) and its values, (name, type, data) each, in
    the form that keeps their bytes."""
    lines = ["Windows Registry Editor Version 5.00"]
    for key, rows in keys:
        lines += ["", "[%s]" % key]
        for name, type_, data in rows:
            raw = file_data(data)
            if type_ == REG_SZ:
                text = quoted(data[:-1])
            elif type_ == REG_DWORD and len(raw) == 4:
                text = "dword:%08x" % struct.unpack("<I", raw)
            else:
                text = ("hex:" if type_ == REG_BINARY else "hex(%x):" % type_) + ",".join(
                    "%02x" % b for b in raw)
            lines.append(("@" if name == "" else quoted(name)) + "=" + text)
    return ("\r\n".join(lines) + "\r\n").encode("utf-16")


def wine_import(prefix, keys):
    """Puts `keys` (as import_file takes them) in place with reg import, in a
    Wine session of its own or in the one that runs."""
    path = os.path.join(prefix.path, "import.reg")
    with open(path, "wb") as f:
        f.write(import_file(keys))
    return prefix.reg("import", wine_path(path))


def dumped(run):
    """The fixture's dump of one key with no subkeys: {name: (type, bytes)}."""
    values = {}
    for line in run.out.decode().splitlines()[1:]:
        kind, _, name, type_, data = line.split(" ")
        assert kind == "value", line
        name = "" if name == "-" else bytes.fromhex(name).decode()
        values[name] = (int(type_), b"" if data == "-" else bytes.fromhex(data))
    return values


def listed_names(out):
    """A vesk listing's (UTF-8) subkey names and value names, in order."""
    subkeys, values = parse_listing(out, "utf-8")
    return subkeys, [name for name, _ in values]


class PeersCases:
    def test_wine_reads_what_vesk_wrote(self):
        prefix = self.copy()
        for name, type_, data, _ in VALUES:
            self.assertRan(prefix.fixture("put", NATIVE_KEY, hex_or_dash(name.encode()),
                                          str(type_), hex_or_dash(native_data(type_, data))))
        for args, _ in VESK_WRITES:
            self.assertRan(prefix.vesk(NATIVE_KEY, *args), b"")
        written = prefix.read("user.reg").decode("ascii")
        export = os.path.join(prefix.path, "export.reg")
        with prefix.served():
            self.assertEqual(0, prefix.reg("export", NATIVE_KEY, wine_path(export), "/y").status)
        with open(export, "rb") as f:
            exported = parse_export(f.read())
        self.assertEqual(["HKEY_CURRENT_USER\\Software\\PeerNative"], list(exported))
        got = {name: (type_, data) for name, type_, data in exported[list(exported)[0]]}
        expected = [(name, type_, data) for name, type_, data, shown in VALUES if shown]
        expected += [value for _, value in VESK_WRITES]
        self.assertEqual(len(VALUES) + len(VESK_WRITES), len(got))
        for name, type_, data in expected:
            self.assertEqual((type_, file_data(data)), got.get(name), repr(name))
        # Wine's server loaded that user.reg and saved it again: everything as
        # vesk wrote it but the keys that Wine makes anew at its start.
        saved = sections(prefix.read("user.reg").decode("ascii"))
        mine = sections(written)
        self.assertEqual(sorted(mine), sorted(saved))
        changed = [path for path in mine if mine[path] != saved[path]]
        self.assertEqual(["Software\\\\Wine\\\\Fonts]"], changed)

    def test_vesk_reads_what_wine_wrote(self):
        prefix = self.copy()
        with prefix.served():
            imported = wine_import(prefix, [("HKEY_CURRENT_USER\\Software\\PeerWine",
                                             [row[:3] for row in VALUES])])
            self.assertEqual(0, imported.status, imported)
            for name, kind, data, _, _ in REG_ADDS:
                added = prefix.reg("add", WINE_KEY, "/v", name, "/t", kind, "/d", data, "/f")
                self.assertEqual(0, added.status, (name, added))
        dump = prefix.fixture("dump", WINE_KEY)
        self.assertRan(dump)
        expected = {name: (type_, native_data(type_, data)) for name, type_, data, _ in VALUES}
        expected.update({name: (type_, native_data(type_, data))
                         for name, _, _, type_, data in REG_ADDS})
        self.assertEqual(expected, dumped(dump))
        for name, shown in VESK_READS:
            self.assertRan(prefix.vesk(WINE_KEY, name), shown.encode())

    def test_names_match_in_any_case_as_wine_matches_them(self):
        prefix = self.copy()
        made_by_wine = r"HKCU\Software\PeerCase"
        made_by_vesk = r"HKCU\Software\PeerCaseNative"
        top = "HKEY_CURRENT_USER\\Software\\PeerCase"
        imported = wine_import(prefix, [(top + "\\" + made, []) for made, _, _ in CASES] +
                               [(top, [(made, REG_SZ, "x\0") for made, _, _ in CASES])])
        self.assertEqual(0, imported.status, imported)
        prefix.stop()
        # vesk opens Wine's keys and values by the other name where Wine would.
        for made, other, same in CASES:
            with self.subTest(made=made, other=other):
                opened = prefix.vesk(made_by_wine + "\\" + other)
                self.assertEqual(0 if same else 1, opened.status, opened)
                shown = prefix.vesk(made_by_wine, other)
                self.assertRan(shown, b"(STRING) x\n" if same else b"\n")
        subkeys, values = listed_names(prefix.vesk(made_by_wine).out)
        self.assertEqual(sorted(made for made, _, _ in CASES), sorted(subkeys),
                         "each name as it was made")
        # And Wine opens vesk's keys by the other name where it matches them.
        self.assertRan(prefix.vesk("-c", made_by_vesk))
        for _, other, _ in CASES:
            self.assertRan(prefix.vesk("-c", made_by_vesk + "\\" + other))
        with prefix.served():
            for made, other, same in CASES:
                with self.subTest(made=made, other=other):
                    found = prefix.reg("query", made_by_vesk + "\\" + made)
                    self.assertEqual(0 if same else 1, found.status, found)

    def test_listings_are_in_wines_order(self):
        prefix = self.copy()
        key = r"HKCU\Software\PeerOrder"
        top = "HKEY_CURRENT_USER\\Software\\PeerOrder"
        names = list(ORDER_NAMES)
        random.Random(15).shuffle(names)
        export = os.path.join(prefix.path, "export.reg")
        with prefix.served():
            imported = wine_import(prefix, [(top + "\\" + name, []) for name in names] +
                                   [(top, [(name, REG_SZ, "x\0") for name in names])])
            self.assertEqual(0, imported.status, imported)
            self.assertEqual(0, prefix.reg("export", key, wine_path(export), "/y").status)
        with open(export, "rb") as f:
            exported = parse_export(f.read())
        wine_subkeys = [path[len(top) + 1:] for path in exported if path != top]
        wine_values = [name for name, _, _ in exported[top]]
        listing = prefix.vesk(key)
        self.assertRan(listing)
        self.assertEqual((wine_subkeys, wine_values), listed_names(listing.out))
        self.assertEqual(sorted(ORDER_NAMES), sorted(wine_values))


globals().update(for_each_arch(PeersCases))
