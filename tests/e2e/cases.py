"""The end-to-end cases: one table of data, run unchanged against every build.

Each case works inside its own scratch key, "{key}" in its arguments ("{path}"
the same without its root name), which is
HKCU\\Software\\VeskTest\\<case name> unless the case names another. The runner
wipes the scratch key, creates it (unless "root" is False), puts the "setup"
entries in place with the fixture, runs vesk with "argv", and compares
standard output, standard error, the exit status and the scratch key's state
afterwards ("state"; None means unchanged) byte for byte; "{version}" in
the expected standard output is the version that the build generated. Texts that the
platform writes in its own words, the descriptions of error codes, stay out of
the table: Error(context) matches the context, any description, and the line
break that vesk adds. Where one target must answer otherwise, "otherwise" maps
its name (run_e2e.TARGETS) to what changes there and "why".

Value and subkey names are chosen so that Windows' order (values by creation,
subkeys by upper-case folding) and Wine's (values by name, subkeys by
lower-case folding) agree: values are created in name order, names are plain
letters.
"""

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 0, 1, 2, 3, 4
REG_DWORD_BIG_ENDIAN, REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST = 5, 6, 7, 8
REG_QWORD = 11


class Error:
    """Standard error holding one CWindowsError message: the context, the
    platform's description of the code, and vesk's line break."""

    def __init__(self, context):
        self.context = context

    def matches(self, stderr):
        return (stderr.startswith(self.context) and stderr.endswith(b"\n")
                and len(stderr) > len(self.context) + 1)

    def __repr__(self):
        return "Error(%r + <description> + b'\\n')" % self.context


MISSING = "missing"  # the state of a scratch key that no longer exists


def dword(number):
    return number.to_bytes(4, "little")


def sz(text):
    return text + b"\0"


def put(path, name, type_code, data):
    """Setup: the value `name` of the key at `path` below the scratch key."""
    return ("put", path, name, type_code, data)


def mkkey(path):
    """Setup: the key at `path` below the scratch key, with every level above."""
    return ("mkkey", path)


def key(path=""):
    """State: the key at `path` below the scratch key exists."""
    return ("key", path)


def value(path, name, type_code, data):
    """State: the key at `path` holds the value `name` with this type and data."""
    return ("value", path, name, type_code, data)


CREDIT = b" Reads and edits the Windows registry from the command line.\n"
USAGE = (b"Vesk Version {version}\n" + CREDIT +
         b"Usage: vesk [command] [key] [value][=new value]\n"
         b"  -v   view subkeys and values\n"
         b"  -c   create key\n"
         b"  -d   delete key/value\n")

# A key with two subkeys and two values, listed as LISTING.
LISTED = [mkkey("A"), mkkey("B"), put("", b"", REG_SZ, sz(b"x")),
          put("", b"Size", REG_DWORD, dword(5))]
LISTING = b"A\\\nB\\\n[default] = (STRING) x\nSize = (DWORD) 5\n"

# A key whose third value does not fit vesk's 1024-byte buffer.
THIRD_TOO_BIG = [mkkey("S"), put("", b"a", REG_SZ, sz(b"one")),
                 put("", b"b", REG_DWORD, dword(2)),
                 put("", b"c", REG_BINARY, b"\x07" * 1025),
                 put("", b"d", REG_SZ, sz(b"never shown"))]

def odd_names(e_acute):
    """The setup and listing of values whose names hold " = ", a line break
    and é, written as the bytes `e_acute`."""
    return dict(setup=[put("", b"a = b", REG_SZ, sz(b"1")), put("", b"c\nd", REG_SZ, sz(b"2")),
                       put("", b"e" + e_acute, REG_SZ, sz(b"caf" + e_acute))],
                stdout=(b"a = b = (STRING) 1\nc\nd = (STRING) 2\ne" + e_acute +
                        b" = (STRING) caf" + e_acute + b"\n"))


CASES = [
    # The usage text, and the command words.
    dict(name="usage", argv=[], stdout=USAGE),
    dict(name="unknown_command_with_key", argv=["-x", "{key}", "N", "5"],
         stdout=b"Unknown Command: -x\n"),
    dict(name="unknown_command_words", argv=["--v", "{key}"], stdout=b"Unknown Command: --v\n"),
    dict(name="unknown_command_without_key", argv=["-V"], stdout=b"Unknown Command: -V\n",
         stderr=b"Unknown Error\n", status=1),
    dict(name="view_word_without_key", argv=["-v"], stderr=b"Unknown Error\n", status=1),
    dict(name="create_word_without_key", argv=["-c"], stderr=b"Unknown Error\n", status=1),
    dict(name="delete_word_without_key", argv=["-d"], stderr=b"Unknown Error\n", status=1),

    # Listing a key.
    dict(name="list_subkeys_before_values", setup=LISTED, argv=["{key}"], stdout=LISTING),
    dict(name="list_with_view_word", setup=LISTED, argv=["-v", "{key}"], stdout=LISTING),
    dict(name="list_quoted_key", setup=LISTED, argv=["{key}\""], stdout=LISTING),
    dict(name="list_long_root_name", setup=LISTED,
         argv=["HKEY_CURRENT_USER\\{path}"], stdout=LISTING),
    dict(name="list_empty_key", argv=["{key}"]),
    dict(name="list_every_type",
         setup=[put("", b"a", REG_NONE, b"\x01\x02"),
                put("", b"b", REG_SZ, sz(b"two\nlines")),
                put("", b"c", REG_EXPAND_SZ, sz(b"%PATH%\\x")),
                put("", b"d", REG_BINARY, b"\x00\x0f\x10\xff"),
                put("", b"e", REG_BINARY, b""),
                put("", b"f", REG_DWORD, b"\xff\xff\xff\xff"),
                put("", b"g", REG_DWORD_BIG_ENDIAN, b"\x00\x00\x00\x01"),
                put("", b"h", REG_LINK, sz(b"link")),
                put("", b"i", REG_MULTI_SZ, b"one\0two\0\0"),
                put("", b"j", REG_RESOURCE_LIST, sz(b"rl")),
                put("", b"k", REG_QWORD, b"\x01\0\0\0\0\0\0\0"),
                put("", b"l", 4294967295, b"x"),
                put("", b"m", REG_DWORD, b"\x01\0\0\0\x02\0\0\0")],
         argv=["{key}"],
         stdout=(b"a = (NONE) \n"
                 b"b = (STRING) two\nlines\n"
                 b"c = (EXPAND STRING) %PATH%\\x\n"
                 b"d = (BINARY) 0 f 10 ff \n"
                 b"e = (BINARY) \n"
                 b"f = (DWORD) 4294967295\n"
                 b"g = (DWORD BIG ENDIAN) 1\n"
                 b"h = (LINK) link\n"
                 b"i = (MULTI STRINGS) onetwo\n"
                 b"j = (RESOURCE LIST) rl\n"
                 b"k = (UNKNOWN)\n"
                 b"l = (UNKNOWN)\n"
                 b"m = (DWORD) 1\n")),
    # The 8-bit functions speak the ANSI code page under Wine (1252, where é
    # is the one byte E9) and bytes as they are on the store; on a prefix and
    # on the hive files the native ones speak UTF-8, since the files hold
    # UTF-16 and a Linux command line UTF-8.
    dict(name="list_odd_names", argv=["{key}"], **odd_names(b"\xe9"),
         otherwise={"prefix": dict(odd_names("\u00e9".encode()),
                                   why="the native 8-bit text of a prefix is UTF-8"),
                    "hive": dict(odd_names("\u00e9".encode()),
                                 why="the native 8-bit text of the hive files is UTF-8")}),
    dict(name="list_value_of_1024_bytes", setup=[put("", b"a", REG_BINARY, b"\x10" * 1024)],
         argv=["{key}"], stdout=b"a = (BINARY) " + b"10 " * 1024 + b"\n"),
    dict(name="list_fails_at_third_value", setup=THIRD_TOO_BIG, argv=["{key}"],
         stdout=b"S\\\na = (STRING) one\nb = (DWORD) 2\n", stderr=Error(b"CReg::EnumValue: "),
         status=1),
    dict(name="view_missing_key", argv=["{key}\\Missing"], stderr=Error(b"CReg::Open: "),
         status=1),
    # Below HKEY_CLASSES_ROOT itself, one leading backslash is as if it were
    # not there; below any other root it makes the path invalid.
    dict(name="list_below_classes_root_after_backslash", key="HKCR\\VeskTestBackslash",
         setup=LISTED, argv=["HKCR\\\\{path}"], stdout=LISTING),
    dict(name="create_below_classes_root_after_backslash", key="HKCR\\VeskTestBackslash",
         argv=["-c", "HKCR\\\\{path}\\A"], state=[key(), key("A")]),
    dict(name="view_after_backslash_below_current_user", argv=["HKCU\\\\{path}"],
         stderr=Error(b"CReg::Open: "), status=1),
    dict(name="view_unknown_root", argv=["hkcu\\Software"], stderr=Error(b"CReg::Open: "),
         status=1),

    # Showing one value.
    dict(name="show_value", setup=LISTED, argv=["{key}", "Size"], stdout=b"(DWORD) 5\n"),
    dict(name="show_default_value",
         setup=[put("", b"", REG_SZ, sz(b"d")), put("", b"[default]", REG_SZ, sz(b"literal"))],
         argv=["{key}", ""], stdout=b"(STRING) d\n"),
    dict(name="show_literal_default_name",
         setup=[put("", b"", REG_SZ, sz(b"d")), put("", b"[default]", REG_SZ, sz(b"literal"))],
         argv=["{key}", "[default]"], stdout=b"(STRING) literal\n"),
    dict(name="show_missing_value", setup=LISTED, argv=["{key}", "Nope"], stdout=b"\n"),
    dict(name="show_name_with_equals_sign", setup=LISTED, argv=["{key}", "Size=5"],
         stdout=b"\n"),
    dict(name="show_nothing_after_equals_sign", setup=LISTED, argv=["{key}", "Size", "="],
         stdout=b"(DWORD) 5\n"),
    dict(name="show_value_of_1025_bytes", setup=[put("", b"c", REG_BINARY, b"\x07" * 1025)],
         argv=["{key}", "c"], stderr=Error(b"CReg::QueryValue: "), status=1),

    # Writing one value.
    dict(name="write_number", argv=["{key}", "Size", "5"],
         state=[key(), value("", b"Size", REG_DWORD, dword(5))]),
    dict(name="write_number_after_equals_sign", argv=["{key}", "Size", "=5"],
         state=[key(), value("", b"Size", REG_DWORD, dword(5))]),
    dict(name="write_number_after_lone_equals_sign", argv=["{key}", "Size", "=", "5"],
         state=[key(), value("", b"Size", REG_DWORD, dword(5))]),
    dict(name="write_number_that_wraps", argv=["{key}", "N", "4294967296"],
         state=[key(), value("", b"N", REG_DWORD, dword(0))]),
    dict(name="write_leading_zeros", argv=["{key}", "N", "007"],
         state=[key(), value("", b"N", REG_DWORD, dword(7))]),
    dict(name="write_empty_as_number", argv=["{key}", "N", ""],
         state=[key(), value("", b"N", REG_DWORD, dword(0))]),
    dict(name="write_signed_as_text", argv=["{key}", "N", "-1"],
         state=[key(), value("", b"N", REG_SZ, sz(b"-1"))]),
    dict(name="write_hex_as_text", argv=["{key}", "N", "0x10"],
         state=[key(), value("", b"N", REG_SZ, sz(b"0x10"))]),
    dict(name="write_default_value", argv=["{key}", "=hello"],
         state=[key(), value("", b"", REG_SZ, sz(b"hello"))]),
    dict(name="write_replaces_value", setup=LISTED, argv=["{key}", "Size", "six"],
         state=[key(), key("A"), key("B"), value("", b"", REG_SZ, sz(b"x")),
                value("", b"Size", REG_SZ, sz(b"six"))]),
    dict(name="write_text_of_1023_bytes", argv=["{key}", "N", "a" * 1023],
         state=[key(), value("", b"N", REG_SZ, sz(b"a" * 1023))]),
    dict(name="write_refuses_text_of_1024_bytes", setup=LISTED,
         argv=["{key}", "N", "a" * 1024], stderr=b"New value too long\n", status=1),
    dict(name="write_refuses_long_text_of_missing_key", argv=["{key}\\Missing", "N", "a" * 2000],
         stderr=b"New value too long\n", status=1),
    dict(name="write_into_missing_key", argv=["{key}\\Missing", "N", "5"],
         stderr=Error(b"CReg::Open: "), status=1),

    # Creating a key.
    dict(name="create_leaf", argv=["-c", "{key}\\A"], state=[key(), key("A")]),
    dict(name="create_empty_leaf_opens_parent", argv=["-c", "{key}\\"]),
    dict(name="create_existing_key", setup=LISTED, argv=["-c", "{key}\\A"]),
    dict(name="create_with_missing_parent", argv=["-c", "{key}\\Missing\\A"],
         stderr=Error(b"CReg::Open: "), status=1),
    dict(name="create_root_form", key="HKCU\\VeskTestCreateRootForm", root=False,
         argv=["-c", "{key}"], state=[key()]),
    dict(name="create_with_value_name", argv=["-c", "{key}\\A", "Name"],
         stderr=b"Too many parameters for create\n", status=1),
    dict(name="create_with_new_value", argv=["-c", "{key}\\A", "=x"],
         stderr=b"Too many parameters for create\n", status=1),

    # Deleting a value or a key.
    dict(name="delete_value", setup=LISTED, argv=["-d", "{key}", "Size"],
         state=[key(), key("A"), key("B"), value("", b"", REG_SZ, sz(b"x"))]),
    dict(name="delete_default_value", setup=LISTED, argv=["-d", "{key}", "[default]"],
         state=[key(), key("A"), key("B"), value("", b"Size", REG_DWORD, dword(5))]),
    dict(name="delete_literal_name_in_other_case",
         setup=[put("", b"", REG_SZ, sz(b"d")), put("", b"[Default]", REG_SZ, sz(b"l"))],
         argv=["-d", "{key}", "[Default]"],
         state=[key(), value("", b"", REG_SZ, sz(b"d"))]),
    dict(name="delete_missing_value", setup=LISTED, argv=["-d", "{key}", "Nope"],
         stderr=Error(b"CReg::DeleteValue: "), status=1),
    dict(name="delete_key", setup=LISTED + [put("A", b"v", REG_SZ, sz(b"gone"))],
         argv=["-d", "{key}\\A"],
         state=[key(), key("B"), value("", b"", REG_SZ, sz(b"x")),
                value("", b"Size", REG_DWORD, dword(5))]),
    dict(name="delete_key_with_subkeys", setup=[mkkey("A\\B")], argv=["-d", "{key}\\A"],
         stderr=Error(b"CReg::DeleteKey: "), status=1),
    dict(name="delete_missing_key", argv=["-d", "{key}\\Missing"],
         stderr=Error(b"CReg::DeleteKey: "), status=1),
    dict(name="delete_root_form", key="HKCU\\VeskTestDeleteRootForm", argv=["-d", "{key}"],
         state=MISSING),
    dict(name="delete_with_new_value", setup=LISTED, argv=["-d", "{key}", "Size", "5"],
         stderr=b"Too many parameters for delete\n", status=1),

    # Lost output: the walks run on and the status stays what it was. Under
    # Wine vesk.exe writes to the descriptors of the Unix process that runs
    # it, and Wine ignores SIGPIPE, so a failed write fails in vesk.exe's own
    # stream there as well.
    dict(name="list_into_closed_pipe", setup=LISTED, argv=["{key}"], stdout_to="closed-pipe"),
    dict(name="list_into_full_device", setup=LISTED, argv=["{key}"], stdout_to="full"),
    dict(name="usage_into_closed_pipe", argv=[], stdout_to="closed-pipe"),
    dict(name="failing_list_into_full_device", setup=THIRD_TOO_BIG, argv=["{key}"],
         stdout_to="full", stderr=Error(b"CReg::EnumValue: "), status=1),
]
