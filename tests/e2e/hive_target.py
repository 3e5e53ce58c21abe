"""What the end-to-end target for the native vesk on the hive files of an
offline Windows installation (run_e2e.HiveTarget) runs on: a volume that the
tests make (tests/offline_windows), chosen by VESK_WINDOWS, with one profile,
HKEY_CURRENT_USER.

vesk writes no hive yet, so the fixture's own writes (wipe, mkkey, put) are
made here with hivex, a peer that writes the format on its own, while its
dump reads through vesk's stand-in like the table's commands. The cases that
write through vesk are left out, each with why (cannot_run)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "offline_windows"))
from installation import Hive, Installation  # noqa: E402

TEXT_TYPES = (1, 2, 7)  # REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
COMMAND_WORDS = {"-v": "view", "-c": "create", "-d": "delete"}


def writes(argv):
    """Whether vesk run with `argv` writes to the registry: the command line
    read as vesk's grammar reads it (command word, key, value name, new
    value; a leading equals sign moving the new value up)."""
    position, command = 0, "view"
    if argv and argv[0].startswith("-"):
        command = COMMAND_WORDS.get(argv[0].strip('"').lower(), "none")
        position = 1
    if position >= len(argv) or command == "none":
        return False
    if command != "view":
        return True

    def at(index):
        return argv[index] if index < len(argv) else None

    name, new = at(position + 1), at(position + 2)
    if name is not None and name.startswith("="):
        new = name if new is None else new
    if new is not None and new.startswith("="):
        new = new[1:] if len(new) > 1 else at(position + 3)
    return new is not None


class HiveVolume:
    """A volume of one profile in `folder`, and the fixture's writes to it."""

    def __init__(self, folder):
        self.volume = Installation(os.path.join(folder, "volume"))

    def environment(self, base):
        """`base` (a dict) made to choose the volume and nothing else."""
        env = dict(base)
        for variable in ("VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS_USER"):
            env.pop(variable, None)
        env["VESK_WINDOWS"] = self.volume.root
        return env

    @staticmethod
    def cannot_run(case):
        """Why the case cannot run on the volume, or None."""
        if writes(case["argv"]):
            return "it writes through vesk, which does not write hive files yet"
        return None

    def hive_of(self, key):
        """The hive file and the path in it of the registry path `key`."""
        root, _, path = key.partition("\\")
        if root.upper() in ("HKCU", "HKEY_CURRENT_USER"):
            return self.volume.ntuser("tester"), path
        if root.upper() in ("HKCR", "HKEY_CLASSES_ROOT"):
            return self.volume.config("SOFTWARE"), "Classes\\" + path
        raise ValueError("no hive of the volume holds %s" % key)

    def fixture_writes(self, argv):
        """Runs the fixture's `argv` when it is one of its writes, with hivex;
        returns False, doing nothing, for the others."""
        if argv[0] not in ("wipe", "mkkey", "put"):
            return False
        path, inner = self.hive_of(argv[1])
        hive = Hive(path)
        if argv[0] == "wipe":
            hive.wipe(inner)
        elif argv[0] == "mkkey":
            hive.mkkey(inner)
        else:
            name = b"" if argv[2] == "-" else bytes.fromhex(argv[2])
            type_code = int(argv[3])
            data = b"" if argv[4] == "-" else bytes.fromhex(argv[4])
            if type_code in TEXT_TYPES:
                # The 8-bit functions' text is UTF-8 here; the hives hold UTF-16.
                data = data.decode("utf-8").encode("utf-16-le")
            hive.put(inner, name.decode("utf-8"), type_code, data)
        hive.commit()
        return True
