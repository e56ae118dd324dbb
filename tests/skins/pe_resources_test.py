#!/usr/bin/python3
"""Each plug-in DLL read as a PE file: the resource directory of one with a skin holds exactly the
four skin resources, in French (France) only, with the committed bytes, and one without a skin has
none; each exports GetInfo and CreateMachine by their plain names and imports from msvcrt.dll and at
most KERNEL32.dll besides.

usage: pe_resources_test.py DLL[=SKIN_FOLDER]...
"""

import pathlib
import sys
import unittest

import pefile

RT_BITMAP = 2
FRENCH_FRANCE = 1036  # primary language 12, sublanguage 1
# (type, name) -> the committed file and how many of its leading bytes the resource leaves out
RESOURCES = {
    (RT_BITMAP, "SKIN"): ("SKIN.bmp", 14),
    (RT_BITMAP, "SKINLED"): ("SKINLED.bmp", 14),
    ("POSITION", "SKINLEDPOS"): ("SKINLEDPOS.bin", 0),
    ("COLOR", "TEXTCOLOR"): ("TEXTCOLOR.bin", 0),
}

DLLS = {}  # each DLL's path: its skin's folder, or None


def label(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """(type, name) -> [(language, bytes)] for every resource of the file."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            languages = []
            for language in name_entry.directory.entries:
                data = language.data.struct
                languages.append((language.id, pe.get_data(data.OffsetToData, data.Size)))
            found[(label(type_entry), label(name_entry))] = languages
    return found


class PluginFiles(unittest.TestCase):
    def test_exactly_the_four_skin_resources_in_french(self):
        for dll, folder in DLLS.items():
            with self.subTest(dll=dll.name):
                found = resources(pefile.PE(str(dll)))
                if folder is None:
                    self.assertEqual(found, {})
                    continue
                self.assertEqual(set(found), set(RESOURCES))
                for key, (file, skipped) in RESOURCES.items():
                    expected = (folder / file).read_bytes()[skipped:]
                    self.assertEqual(found[key], [(FRENCH_FRANCE, expected)], key)

    def test_exports_and_imports(self):
        for dll in DLLS:
            with self.subTest(dll=dll.name):
                pe = pefile.PE(str(dll))
                self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
                self.assertTrue(pe.is_dll())
                exports = {s.name for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
                self.assertEqual(exports, {b"GetInfo", b"CreateMachine"})
                imports = {i.dll for i in pe.DIRECTORY_ENTRY_IMPORT}
                self.assertIn(b"msvcrt.dll", imports)
                self.assertLessEqual(imports, {b"KERNEL32.dll", b"msvcrt.dll"})


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        dll, _, folder = argument.partition("=")
        DLLS[pathlib.Path(dll)] = pathlib.Path(folder) if folder else None
    if not DLLS:
        sys.exit("no plug-in DLLs given")
    unittest.main(argv=sys.argv[:1])
