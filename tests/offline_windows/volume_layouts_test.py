#!/usr/bin/env python3
"""The native vesk on Windows volumes of every layout a rescue meets, made by
installation.py: names in any letter case, hives missing, one profile or
several (HKEY_CURRENT_USER chosen by VESK_WINDOWS_USER, by folder name or SID,
or refused naming them), profiles without a ProfileList, a lone hive copied
out of an installation, a hibernated Windows, a hive another process holds
open for writing, a volume set beside a store, and another user's link or
file on the way; and writes read back by hivex and checked by reglookup.
Each row runs vesk once and checks its output, status and the refusal's
words, and that the volume is as it was.

Usage: volume_layouts_test.py --vesk PATH"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from installation import Installation, hivex

VESK = None
NOBODY = 65534
OTHER_SID = "S-1-5-21-1-2-3-1002"


def run(env, *argv):
    done = subprocess.run([VESK] + list(argv), capture_output=True, env=env, check=False)
    return done.stdout, done.stderr, done.returncode


def swapped(name):
    return name.swapcase()


# Each row: a name, how the volume is made (Installation's arguments), the
# environment beside VESK_WINDOWS (whose value is {root} or a path below it),
# the command line, and what vesk answers: its standard output, or the words
# its standard error must hold, and its status.
ROWS = [
    # Names in any case.
    ("upper_case_names", {}, {}, ["HKCU\\Environment"], b"USER = (STRING) tester\n", 0),
    ("lower_case_names", {"case": str.lower}, {}, ["HKCU\\Environment"],
     b"USER = (STRING) tester\n", 0),
    ("non_ascii_names_in_upper_case", {"users": ("jos\u00e9",), "case": str.upper}, {},
     ["HKCU\\Environment"], "USER = (STRING) jos\u00e9\n".encode(), 0),
    ("non_ascii_user_named_in_any_case", {"users": ("jos\u00e9", "ann")},
     {"VESK_WINDOWS_USER": "JOS\u00c9"}, ["HKCU\\Environment"],
     "USER = (STRING) jos\u00e9\n".encode(), 0),
    ("swapped_case_names", {"case": swapped}, {},
     ["HKLM\\SYSTEM\\CurrentControlSet\\Services\\Beep"], b"Start = (DWORD) 1\n", 0),
    # The view Windows makes at boot.
    ("machine_hives", {}, {}, ["HKLM"], b"SAM\\\nSECURITY\\\nSOFTWARE\\\nSYSTEM\\\n", 0),
    ("control_set_listed_last", {}, {}, ["HKLM\\SYSTEM"],
     b"ControlSet001\\\nControlSet002\\\nSelect\\\nCurrentControlSet\\\n", 0),
    ("current_config", {}, {}, ["HKCC"], b"Software\\\n", 0),
    ("users_by_sid", {}, {}, ["HKU"],
     b".DEFAULT\\\nS-1-5-18\\\nS-1-5-21-1-2-3-1001\\\nS-1-5-21-1-2-3-1001_Classes\\\n", 0),
    ("system_account_is_default", {}, {}, ["HKU\\S-1-5-18\\Control Panel\\Desktop"],
     b"Wallpaper = (STRING) default\n", 0),
    ("user_classes_in_software", {}, {}, ["HKCU\\Software"], b"Microsoft\\\nClasses\\\n", 0),
    ("classes_root_merged", {}, {}, ["HKCR"], b".txt\\\ntesterfile\\\ntxtfile\\\n", 0),
    ("user_class_wins", {}, {}, ["HKCR\\.txt", ""], b"(STRING) testerfile\n", 0),
    ("machine_class_seen", {}, {}, ["HKCR\\txtfile", ""], b"(STRING) Text Document\n", 0),
    ("machine_classes_alone", {}, {}, ["HKLM\\SOFTWARE\\Classes\\.txt", ""],
     b"(STRING) txtfile\n", 0),
    # Hives missing: a missing file is a missing key.
    ("only_system", {"hives": ("SYSTEM",), "users": ()}, {}, ["HKLM"], b"SYSTEM\\\n", 0),
    ("software_missing", {"hives": ("SYSTEM",), "users": ()}, {}, ["HKLM\\SOFTWARE"],
     "CReg::Open: ", 1),
    ("no_profiles", {"hives": ("SYSTEM",), "users": ()}, {}, ["HKCU"],
     "no profile on the volume has an NTUSER.DAT", 1),
    # Which profile is HKEY_CURRENT_USER.
    ("several_profiles_refused", {"users": ("ann", "bob")}, {}, ["HKCU"],
     "the volume has 2 profiles, ann (S-1-5-21-1-2-3-1001), bob (S-1-5-21-1-2-3-1002): set "
     "VESK_WINDOWS_USER", 1),
    ("user_by_folder_name", {"users": ("ann", "bob")}, {"VESK_WINDOWS_USER": "BOB"},
     ["HKCU\\Environment"], b"USER = (STRING) bob\n", 0),
    ("user_by_sid", {"users": ("ann", "bob")}, {"VESK_WINDOWS_USER": OTHER_SID.lower()},
     ["HKCU\\Environment"], b"USER = (STRING) bob\n", 0),
    ("user_unknown", {"users": ("ann", "bob")}, {"VESK_WINDOWS_USER": "carl"},
     ["HKCU\\Environment"], "VESK_WINDOWS_USER names carl, but no profile", 1),
    ("user_classes_follow_the_user", {"users": ("ann", "bob")}, {"VESK_WINDOWS_USER": "ann"},
     ["HKCR\\.txt", ""], b"(STRING) annfile\n", 0),
    # Without a ProfileList, the folders that hold an NTUSER.DAT, by name.
    ("profiles_from_folders", {"profile_list": False}, {}, ["HKU"],
     b".DEFAULT\\\ntester\\\ntester_Classes\\\n", 0),
    ("user_from_folders", {"profile_list": False}, {}, ["HKCU\\Environment"],
     b"USER = (STRING) tester\n", 0),
    # A lone hive copied out of an installation.
    ("lone_user_hive", {}, {"VESK_WINDOWS": "{root}/Users/tester/NTUSER.DAT"},
     ["HKCU\\Environment"], b"USER = (STRING) tester\n", 0),
    ("lone_user_hive_in_users", {}, {"VESK_WINDOWS": "{root}/Users/tester/NTUSER.DAT"},
     ["HKU"], b"NTUSER.DAT\\\n", 0),
    ("lone_system_hive", {}, {"VESK_WINDOWS": "{root}/Windows/System32/config/SYSTEM"},
     ["HKLM\\SYSTEM\\CurrentControlSet\\Services\\Beep"], b"Start = (DWORD) 1\n", 0),
    ("lone_system_hive_has_no_user", {},
     {"VESK_WINDOWS": "{root}/Windows/System32/config/SYSTEM"}, ["HKCU"],
     "no profile on the volume has an NTUSER.DAT", 1),
    # Changes that no hive can hold are refused, and nothing is changed.
    ("no_hive_made_below_machine", {}, {}, ["-c", "HKLM\\NEWHIVE"],
     "below HKEY_LOCAL_MACHINE and HKEY_USERS are the hives alone", 1),
    ("no_hive_root_deleted", {}, {}, ["-d", "HKLM\\SYSTEM"], "CReg::DeleteKey: ", 1),
    # Which registry: VESK_WINDOWS wins over WINEPREFIX, and is refused beside
    # VESK_REGISTRY.
    ("windows_over_wine", {}, {"WINEPREFIX": "{root}/no-prefix"}, ["HKCU\\Environment"],
     b"USER = (STRING) tester\n", 0),
    ("windows_beside_store", {}, {"VESK_REGISTRY": "{root}/registry.db"}, ["HKCU"],
     "VESK_WINDOWS ({root}) and VESK_REGISTRY ({root}/registry.db) are both set", 1),
    ("volume_missing", {}, {"VESK_WINDOWS": "{root}/nothing"}, ["HKLM"],
     "VESK_WINDOWS names {root}/nothing, which does not exist.", 1),
]


class VolumeLayoutsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-volume-")
        os.chmod(self.folder, 0o755)
        self.env = dict(os.environ)
        for variable in ("VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS_USER", "XDG_DATA_HOME"):
            self.env.pop(variable, None)
        self.env["HOME"] = self.folder

    def tearDown(self):
        shutil.rmtree(self.folder)

    def volume(self, name, **layout):
        root = os.path.join(self.folder, name)
        Installation(root, **layout)
        return root

    def check(self, answer, expected, status, root):
        out, err, code = answer
        if isinstance(expected, bytes):
            self.assertEqual((expected, b"", status), (out, err, code))
        else:
            self.assertIn(expected.replace("{root}", root).encode(), err)
            self.assertEqual(status, code, err)

    def test_layouts(self):
        for name, layout, env, argv, expected, status in ROWS:
            with self.subTest(name):
                root = self.volume(name, **layout)
                self.env["VESK_WINDOWS"] = root
                run_env = dict(self.env)
                run_env.update({key: value.replace("{root}", root) for key, value in env.items()})
                before = snapshot(root)
                self.check(run(run_env, *argv), expected, status, root)
                self.assertEqual(before, snapshot(root), "vesk changed the volume")

    def test_template_profile_is_no_one(self):
        # Users\Default holds an NTUSER.DAT on every installation: it is not a
        # person's profile, with or without a ProfileList.
        root = self.volume("template", profile_list=False)
        os.makedirs(os.path.join(root, "Users", "Default"))
        shutil.copyfile(os.path.join(root, "Users", "tester", "NTUSER.DAT"),
                        os.path.join(root, "Users", "Default", "NTUSER.DAT"))
        self.env["VESK_WINDOWS"] = root
        self.check(run(self.env, "HKCU\\Environment"), b"USER = (STRING) tester\n", 0, root)

    def test_hibernated_windows_refuses_writes_and_reads(self):
        for name, start, refused in (("hiberfil.sys", b"HIBR", True),
                                     ("HIBERFIL.SYS", b"hibr", True),
                                     ("hiberfil.sys", b"\0\0\0\0", False),
                                     ("hiberfil.sys", b"wake", False)):
            with self.subTest(name=name, start=start):
                root = self.volume("hibernated-%s-%s" % (name, start.hex()))
                with open(os.path.join(root, name), "wb") as f:
                    f.write(start + b"\0" * 4092)
                self.env["VESK_WINDOWS"] = root
                self.check(run(self.env, "HKCU\\Environment"), b"USER = (STRING) tester\n", 0,
                           root)
                before = snapshot(root)
                _, err, code = run(self.env, "HKCU\\Environment", "USER", "x")
                self.assertEqual(1 if refused else 0, code, err)
                self.assertEqual(refused, b"powercfg /h off" in err, err)
                if refused:
                    self.assertIn(os.path.join(root, name).encode(), err)
                    self.assertEqual(before, snapshot(root))

    def test_writes_land_where_windows_puts_them(self):
        root = self.volume("writes")
        self.env["VESK_WINDOWS"] = root
        volume = Installation.__new__(Installation)
        volume.root, volume.case = root, str
        for argv in (["HKLM\\SYSTEM\\CurrentControlSet\\Services\\Beep", "Start", "4"],
                     ["-c", "HKCU\\Software\\Caf\u00e9"],
                     ["HKCU\\Software\\Caf\u00e9", "Name", "na\u00efve"],
                     ["HKCR\\.txt", "=newfile"],
                     ["-c", "HKCR\\.new"],
                     ["HKCR\\txtfile", "Edited", "1"],
                     ["-d", "HKCU\\Environment", "USER"]):
            self.check(run(self.env, *argv), b"", 0, root)

        def has_key(path, key):
            h = hivex.Hivex(path)
            node = h.root()
            for part in key.split("\\"):
                node = h.node_get_child(node, part)
                if node is None:
                    return False
            return True

        def value(path, key, name):
            h = hivex.Hivex(path)
            node = h.root()
            for part in key.split("\\"):
                node = h.node_get_child(node, part)
                if node is None:
                    return None
            try:
                return h.value_value(h.node_get_value(node, name))
            except RuntimeError:  # hivex's answer for a missing value
                return None

        # The control set that Select names, and no other.
        self.assertEqual((4, (4).to_bytes(4, "little")),
                         value(volume.config("SYSTEM"), "ControlSet001\\Services\\Beep", "Start"))
        self.assertEqual((4, (3).to_bytes(4, "little")),
                         value(volume.config("SYSTEM"), "ControlSet002\\Services\\Beep", "Start"))
        self.assertEqual((1, "na\u00efve\0".encode("utf-16-le")),
                         value(volume.ntuser("tester"), "Software\\Caf\u00e9", "Name"))
        # HKEY_CLASSES_ROOT: the user's key where the user has one, else the machine's.
        self.assertEqual((1, "newfile\0".encode("utf-16-le")),
                         value(volume.usrclass("tester"), ".txt", ""))
        self.assertEqual((1, "txtfile\0".encode("utf-16-le")),
                         value(volume.config("SOFTWARE"), "Classes\\.txt", ""))
        self.assertEqual((4, (1).to_bytes(4, "little")),
                         value(volume.config("SOFTWARE"), "Classes\\txtfile", "Edited"))
        self.assertIsNone(value(volume.ntuser("tester"), "Environment", "USER"))
        # A key that HKEY_CLASSES_ROOT gains goes into the machine's classes.
        self.assertTrue(has_key(volume.config("SOFTWARE"), "Classes\\.new"))
        self.assertFalse(has_key(volume.usrclass("tester"), ".new"))
        for hive in (volume.config("SYSTEM"), volume.config("SOFTWARE"), volume.ntuser("tester"),
                     volume.usrclass("tester")):
            checked = subprocess.run(["reglookup", hive], capture_output=True, check=False)
            self.assertEqual(0, checked.returncode, checked.stderr)

    def test_hive_held_open_for_writing_is_not_written(self):
        root = self.volume("held")
        system = os.path.join(root, "Windows", "System32", "config", "SYSTEM")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDWR)\n"
             "print('ready', flush=True)\n"
             "time.sleep(60)\n", system], stdout=subprocess.PIPE)
        try:
            self.assertEqual(b"ready\n", holder.stdout.readline())
            self.env["VESK_WINDOWS"] = root
            before = snapshot(root)
            self.check(run(self.env, "HKLM\\SYSTEM\\Select", "Current", "2"),
                       "is in use: process %d" % holder.pid, 1, root)
            self.assertEqual(before, snapshot(root))
            # Reads go on, and other hives are written.
            self.check(run(self.env, "HKLM\\SYSTEM\\Select", "Current"), b"(DWORD) 1\n", 0,
                       root)
            self.check(run(self.env, "HKCU\\Environment", "USER", "x"), b"", 0, root)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

    def test_a_write_waits_for_another_vesk_writing_the_hive(self):
        root = self.volume("waited")
        system = os.path.join(root, "Windows", "System32", "config", "SYSTEM")
        # The lock that a writing vesk holds on a hive for its run.
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('ready', flush=True)\n"
             "time.sleep(0.5)\n"
             "print(time.monotonic(), flush=True)\n"
             "fcntl.flock(fd, fcntl.LOCK_UN)\n"
             "time.sleep(5)\n", system], stdout=subprocess.PIPE)
        try:
            self.assertEqual(b"ready\n", holder.stdout.readline())
            self.env["VESK_WINDOWS"] = root
            self.check(run(self.env, "HKLM\\SYSTEM\\Select", "Current", "2"), b"", 0, root)
            done = time.monotonic()
            released = float(holder.stdout.readline())
            self.assertGreater(done, released, "vesk wrote while the hive was locked")
            self.check(run(self.env, "HKLM\\SYSTEM\\Select", "Current"), b"(DWORD) 2\n", 0,
                       root)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make another user's files")
    def test_another_users_link_or_file_on_the_way(self):
        root = self.volume("owned")
        # A link of another user's on the way to the volume.
        link = os.path.join(self.folder, "link-to-volume")
        os.symlink(root, link)
        os.lchown(link, NOBODY, NOBODY)
        env = dict(self.env, VESK_WINDOWS=link)
        self.check(run(env, "HKLM"), "belongs to another user (uid 65534): vesk does not follow",
                   1, root)
        # Root's own link is followed.
        os.lchown(link, 0, 0)
        self.check(run(env, "HKLM"), b"SAM\\\nSECURITY\\\nSOFTWARE\\\nSYSTEM\\\n", 0, root)
        # A hive of another user's on the volume.
        system = os.path.join(root, "Windows", "System32", "config", "SYSTEM")
        os.chown(system, NOBODY, NOBODY)
        env = dict(self.env, VESK_WINDOWS=root)
        self.check(run(env, "HKLM\\SYSTEM"), "belongs to another user (uid 65534)", 1, root)
        os.chown(system, 0, 0)
        # A hive that others may write, where the file system keeps modes.
        os.chmod(system, 0o666)
        self.check(run(env, "HKLM\\SYSTEM"), "can be changed by other users", 1, root)
        os.chmod(system, 0o644)
        # A link in place of a hive is not followed.
        os.rename(system, system + ".real")
        os.symlink(system + ".real", system)
        self.check(run(env, "HKLM\\SYSTEM"), "is a symbolic link", 1, root)


def snapshot(root):
    """Every file below `root` with its size and time: what a read must leave."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            files[path] = (info.st_size, info.st_mtime_ns)
    return files


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--vesk", required=True)
    options, rest = parser.parse_known_args()
    VESK = os.path.abspath(options.vesk)
    unittest.main(argv=[sys.argv[0]] + rest)
