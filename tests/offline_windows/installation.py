"""Offline Windows installations made for the tests: a volume's folders with
small hives in them, each made from the hand-made `minimal` hive
(tests/data/hives) and filled with hivex, a peer that writes the format on
its own.

An installation holds what vesk shows of a Windows volume: the machine's
hives in Windows/System32/config, and profiles in Users, each with an
NTUSER.DAT and a UsrClass.dat. SYSTEM has two control sets, Select naming
the first as current, and its hardware profile; SOFTWARE lists the profiles
in ProfileList (or not, with `profile_list=False`).

hivex is Debian's python3-hivex, which lives with the system's Python: the
folder is added to the path here, so that any Python 3 of the same version
finds it."""

import os
import shutil
import sys

SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"
if SYSTEM_PACKAGES not in sys.path and os.path.isdir(os.path.join(SYSTEM_PACKAGES, "hivex")):
    sys.path.append(SYSTEM_PACKAGES)

import hivex  # noqa: E402  (after the path is known)

HERE = os.path.dirname(os.path.abspath(__file__))
MINIMAL = os.path.join(HERE, "..", "data", "hives", "minimal")

REG_SZ, REG_EXPAND_SZ, REG_DWORD = 1, 2, 4

CONFIG = ("Windows", "System32", "config")
CLASSES = ("AppData", "Local", "Microsoft", "Windows")


def utf16(text):
    """Text data as a hive holds it: UTF-16 with its terminating zero."""
    return (text + "\0").encode("utf-16-le")


def dword(number):
    return number.to_bytes(4, "little")


class Hive:
    """One hive file opened for writing with hivex; `commit` writes it back.
    Paths are backslash-separated, below the hive's root; names are str."""

    def __init__(self, path):
        self.path = path
        self.h = hivex.Hivex(path, write=True)

    def node(self, path, make=False):
        node = self.h.root()
        for name in [part for part in path.split("\\") if part]:
            child = self.h.node_get_child(node, name)
            if child is None:
                if not make:
                    return None
                child = self.h.node_add_child(node, name)
            node = child
        return node

    def mkkey(self, path):
        return self.node(path, make=True)

    def put(self, path, name, type_code, data):
        self.h.node_set_value(self.mkkey(path), {"key": name, "t": type_code, "value": data})

    def wipe(self, path):
        node = self.node(path)
        if node is not None:
            self.h.node_delete_child(node)

    def commit(self):
        self.h.commit(None)


def new_hive(path):
    """Makes the file `path` a copy of the minimal hive, writable by its owner."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(MINIMAL, path)
    os.chmod(path, 0o644)
    return path


def edit(path, *steps):
    """Applies `steps`, each ("mkkey", path) or ("put", path, name, type,
    data), to the hive at `path`."""
    hive = Hive(path)
    for step in steps:
        getattr(hive, step[0])(*step[1:])
    hive.commit()


class Installation:
    """A Windows volume in the folder `root`; `names` maps what the tests call
    each folder and file to the spelling used on this volume, so that a
    layout can use any letter case."""

    def __init__(self, root, users=("tester",), profile_list=True, case=str, hives=None):
        self.root = root
        self.case = case
        self.sids = {}
        os.makedirs(root, exist_ok=True)
        wanted = hives if hives is not None else ("SYSTEM", "SOFTWARE", "SAM", "SECURITY",
                                                  "DEFAULT")
        config = self.path(*CONFIG)
        for name in wanted:
            new_hive(os.path.join(config, case(name)))
        if "SYSTEM" in wanted:
            edit(self.config("SYSTEM"),
                 ("put", "Select", "Current", REG_DWORD, dword(1)),
                 ("put", "Select", "Default", REG_DWORD, dword(1)),
                 ("put", "ControlSet001\\Control\\IDConfigDB", "CurrentConfig", REG_DWORD,
                  dword(1)),
                 ("mkkey", "ControlSet001\\Hardware Profiles\\0001\\Software"),
                 ("put", "ControlSet001\\Services\\Beep", "Start", REG_DWORD, dword(1)),
                 ("put", "ControlSet002\\Services\\Beep", "Start", REG_DWORD, dword(3)))
        if "SOFTWARE" in wanted:
            edit(self.config("SOFTWARE"), ("put", "Classes\\.txt", "", REG_SZ, utf16("txtfile")),
                 ("put", "Classes\\txtfile", "", REG_SZ, utf16("Text Document")))
        if "DEFAULT" in wanted:
            edit(self.config("DEFAULT"), ("put", "Control Panel\\Desktop", "Wallpaper", REG_SZ,
                                          utf16("default")))
        steps = []
        for number, user in enumerate(users):
            sid = "S-1-5-21-1-2-3-%d" % (1001 + number)
            self.sids[user] = sid
            self.add_profile(user, sid)
            steps.append(("put", self.profile_list_key(sid), "ProfileImagePath", REG_EXPAND_SZ,
                          utf16("C:\\Users\\" + user)))
        if profile_list and "SOFTWARE" in wanted:
            steps.append(("put", self.profile_list_key("S-1-5-18"), "ProfileImagePath",
                          REG_EXPAND_SZ, utf16("%systemroot%\\system32\\config\\systemprofile")))
            edit(self.config("SOFTWARE"), *steps)

    @staticmethod
    def profile_list_key(sid):
        return "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid

    def path(self, *names):
        return os.path.join(self.root, *[self.case(name) for name in names])

    def config(self, name):
        return self.path(*CONFIG, name)

    def ntuser(self, user):
        return self.path("Users", user, "NTUSER.DAT")

    def usrclass(self, user):
        return self.path("Users", user, *CLASSES, "UsrClass.dat")

    def add_profile(self, user, sid):
        """Makes the profile folder of `user` with its two hives; the
        hives' own contents name the user, so a test can tell them apart."""
        edit(new_hive(self.ntuser(user)),
             ("put", "Environment", "USER", REG_SZ, utf16(user)),
             ("mkkey", "Software\\Microsoft"))
        edit(new_hive(self.usrclass(user)),
             ("put", ".txt", "", REG_SZ, utf16(user + "file")),
             ("put", user + "file", "", REG_SZ, utf16("Text of " + user)))
