"""Checks that Windows programs carry no time stamp: the COFF header's, the
resource directories' and the debug directory's (a PE image has no other).
Reads PE32 and PE32+ images. Exit status 0 when every stamp is zero, else 1,
with each stamp found on standard error.
Usage: python3 pe_time_stamps.py PROGRAM.exe..."""

import struct
import sys

RESOURCE_DIRECTORY = 2
DEBUG_DIRECTORY = 6


class Image:
    """One PE image, parsed from its bytes: its machine, COFF header stamp, data
    directories and sections. Raises ValueError when the bytes are no PE image."""

    def __init__(self, data):
        self.data = d = data
        if d[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, self.stamp = struct.unpack_from("<HHI", d, pe + 4)
        optional_size = struct.unpack_from("<H", d, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        # The data directories follow the fixed fields, which PE32+ makes 16 bytes longer.
        directories = opt + {0x10B: 96, 0x20B: 112}[magic]
        count = struct.unpack_from("<I", d, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", d, directories + 8 * i) for i in range(count)]
        table = opt + optional_size
        self.sections = [struct.unpack_from("<IIII", d, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        """The file offset of a relative virtual address."""
        for vsize, vaddr, rsize, raddr in self.sections:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return rva - vaddr + raddr
        raise ValueError("address 0x%x lies in no section" % rva)

    def stamps(self):
        """Every time stamp field of the image, as (where, value) pairs."""
        found = [("COFF header", self.stamp)]
        rva, size = self.directories[RESOURCE_DIRECTORY]
        if size:
            found += self.resource_stamps(self.offset(rva), 0, "resources")
        rva, size = self.directories[DEBUG_DIRECTORY]
        for i in range(size // 28 if size else 0):
            entry = self.offset(rva) + 28 * i
            found.append(("debug entry %d" % i, struct.unpack_from("<I", self.data, entry + 4)[0]))
        return found

    def resource_stamps(self, base, directory, where):
        """The stamps of one resource directory and of every directory below it."""
        at = base + directory
        found = [(where, struct.unpack_from("<I", self.data, at + 4)[0])]
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        for i in range(named + numbered):
            entry_id, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            if target & 0x80000000:
                found += self.resource_stamps(base, target & 0x7FFFFFFF, "%s/%d" % (where, entry_id))
        return found


def main(paths):
    """Reports the non-zero stamps of every image given; returns the exit status."""
    status = 0
    for path in paths:
        with open(path, "rb") as f:
            image = Image(f.read())
        for where, value in image.stamps():
            if value != 0:
                print("%s: time stamp %d in the %s" % (path, value, where), file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
