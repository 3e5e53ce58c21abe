"""Reads the resources out of the program under test itself and checks every
field of the version information and the icon, and what the image is: for
vesk.exe a PE32 console program for i386, for vesk64.exe a PE32+ console
program for x86-64, each importing only system DLLs."""

import struct
import unittest

import pe_image
import wine_env

AUSTRALIAN_ENGLISH = 0x0C09
UNICODE_CODE_PAGE = 0x04B0

# DLLs that come with Windows; anything else would have to be shipped beside vesk.exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "version.dll", "user32.dll"}

# Each Windows program: its machine and the kind of its optional header.
IMAGE_KINDS = {
    "vesk.exe": (0x14C, pe_image.PE32),  # i386
    "vesk64.exe": (0x8664, pe_image.PE32_PLUS),  # x86-64
}


class ResourceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = pe_image.PeImage(wine_env.windows_program(wine_env.PROGRAM))
        cls.resources = cls.image.resources()

    def resource(self, kind):
        matches = [(key, blob) for key, blob in self.resources.items() if key[0] == kind]
        self.assertEqual(1, len(matches), "resources of type %d: %r" % (kind, matches))
        return matches[0]

    def test_image_is_a_console_program_importing_only_system_dlls(self):
        self.assertEqual(IMAGE_KINDS[wine_env.PROGRAM], (self.image.machine, self.image.magic))
        self.assertEqual(3, self.image.subsystem)  # Windows console
        imported = {name.lower() for name in self.image.imported_dlls()}
        self.assertTrue(imported, "no imports read")
        self.assertLessEqual(imported, SYSTEM_DLLS)

    def test_every_resource_is_australian_english(self):
        self.assertEqual({pe_image.RT_ICON, pe_image.RT_GROUP_ICON, pe_image.RT_VERSION},
                         {key[0] for key in self.resources})
        for key in self.resources:
            self.assertEqual(AUSTRALIAN_ENGLISH, key[2], key)

    def test_fixed_version_part(self):
        _, blob = self.resource(pe_image.RT_VERSION)
        key, fixed, children, end = pe_image.parse_version_node(blob)
        self.assertEqual("VS_VERSION_INFO", key)
        self.assertEqual(len(blob), end)
        fields = struct.unpack("<13I", fixed)
        self.assertEqual(0xFEEF04BD, fields[0])  # signature
        self.assertEqual((0x00010000, 0x00000002), fields[2:4])  # file version 1.0.0.2
        self.assertEqual((0x00010000, 0x00000002), fields[4:6])  # product version 1.0.0.2
        self.assertEqual(0x3F, fields[6])  # flags mask
        self.assertEqual(0, fields[7])  # flags
        self.assertEqual(4, fields[8])  # VOS__WINDOWS32
        self.assertEqual(1, fields[9])  # VFT_APP
        self.assertEqual(0, fields[10])  # subtype
        self.assertEqual((0, 0), fields[11:13])  # file date
        self.assertEqual(["StringFileInfo", "VarFileInfo"], [c[0] for c in children])

    def test_string_table(self):
        _, blob = self.resource(pe_image.RT_VERSION)
        children = dict((c[0], c) for c in pe_image.parse_version_node(blob)[2])
        tables = children["StringFileInfo"][2]
        self.assertEqual(["0c0904b0"], [table[0] for table in tables])
        strings = {entry[0]: entry[1] for entry in tables[0][2]}
        for name in ("Comments", "LegalTrademarks", "PrivateBuild", "SpecialBuild"):
            self.assertEqual("", strings.pop(name), name)
        self.assertEqual("1, 0, 0, 2", strings.pop("FileVersion"))
        self.assertEqual("1, 0, 0, 2", strings.pop("ProductVersion"))
        self.assertEqual(wine_env.PROGRAM, strings.pop("OriginalFilename"))
        self.assertEqual("Vesk", strings.pop("ProductName"))
        self.assertEqual({"CompanyName", "FileDescription", "InternalName", "LegalCopyright"},
                         set(strings))
        for name, text in strings.items():
            self.assertTrue(text, name)

    def test_translation_list_holds_the_one_pair(self):
        _, blob = self.resource(pe_image.RT_VERSION)
        children = dict((c[0], c) for c in pe_image.parse_version_node(blob)[2])
        variables = children["VarFileInfo"][2]
        self.assertEqual(["Translation"], [v[0] for v in variables])
        self.assertEqual(struct.pack("<HH", AUSTRALIAN_ENGLISH, UNICODE_CODE_PAGE), variables[0][1])

    def test_one_icon_of_32_by_32_in_16_colours(self):
        _, group = self.resource(pe_image.RT_GROUP_ICON)
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((0, 1, 1), (reserved, kind, count))
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((32, 32, 16, 1, 4), (width, height, colours, planes, bits))
        (_, icon_name, _), icon = self.resource(pe_image.RT_ICON)
        self.assertEqual(icon_id, icon_name)
        self.assertEqual(size, len(icon))
        header_size, bmp_width, bmp_height, bmp_planes, bmp_bits = struct.unpack_from("<IiiHH", icon)
        self.assertEqual((40, 32, 64, 1, 4), (header_size, bmp_width, bmp_height, bmp_planes, bmp_bits))
        with open(wine_env.ROOT + "/res/vesk.ico", "rb") as f:
            self.assertEqual(f.read()[22:], icon)  # the committed icon, after its 22-byte directory


if __name__ == "__main__":
    unittest.main()
