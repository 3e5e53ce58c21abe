"""Reads what the Wine tests check in a PE32 or PE32+ (64-bit) executable: its
header fields, the DLLs it imports and its resources, including the parsed
version information. Standard library only; knows just enough of the format
for vesk.exe and vesk64.exe."""

import struct

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16

PE32 = 0x10B
PE32_PLUS = 0x20B
# Where the count of data directories sits in each kind of optional header;
# the directories follow it.
DIRECTORY_COUNT_AT = {PE32: 92, PE32_PLUS: 108}


class PeImage:
    """One executable file, parsed on construction; raises ValueError when the
    bytes are not a PE32 or PE32+ image."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic not in DIRECTORY_COUNT_AT:
            raise ValueError("not a PE32 or PE32+ image: magic 0x%x" % self.magic)
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        count_at = opt + DIRECTORY_COUNT_AT[self.magic]
        directory_count = struct.unpack_from("<I", d, count_at)[0]
        self.directories = [struct.unpack_from("<II", d, count_at + 4 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            name, vsize, vaddr, rsize, raddr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, rsize), raddr))

    def offset(self, rva):
        """The file offset of a relative virtual address."""
        for _, vaddr, size, raddr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raddr
        raise ValueError("address 0x%x lies in no section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        """The names of the DLLs that the image imports, as stored."""
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if lookup == 0 and name == 0 and thunks == 0:
                break
            names.append(self.c_string(name))
            at += 20
        return names

    def resources(self):
        """Every resource as a dict {(type, name, language): bytes}; types,
        names and languages are numbers, or texts where the image names them."""
        rva, size = self.directories[2]
        if size == 0:
            return {}
        base = self.offset(rva)
        found = {}

        def label(entry_id):
            if entry_id & 0x80000000:
                at = base + (entry_id & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_id

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                entry_id, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                key = path + (label(entry_id),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start:start + data_size]

        walk(0, ())
        return found


def _align4(n):
    return (n + 3) & ~3


def parse_version_node(blob, at=0):
    """Parses one node of a version resource starting at `at`: returns
    (key, value, children, end), where value is the fixed part's bytes, a text
    (zero terminator dropped, stored length checked), or raw bytes for binary
    values, and children is a list of nested nodes."""
    length, value_length, value_type = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_start = at + 6
    key_end = key_start
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[key_start:key_end].decode("utf-16-le")
    pos = _align4(key_end + 2)
    if value_type == 1:  # text: value_length counts UTF-16 units, terminator included
        raw = blob[pos:pos + 2 * value_length]
        if value_length and raw[-2:] != b"\0\0":
            raise ValueError("text value %r is not zero-terminated" % key)
        value = raw[:-2].decode("utf-16-le") if value_length else ""
        pos = _align4(pos + 2 * value_length)
    else:
        value = blob[pos:pos + value_length]
        pos = _align4(pos + value_length)
    children = []
    while pos < end:
        child = parse_version_node(blob, pos)
        children.append(child)
        pos = _align4(child[3])
    return key, value, children, end
