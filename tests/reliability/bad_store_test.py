#!/usr/bin/env python3
"""vesk on stores it cannot use: random bytes, a text file, a store cut to
half its size, another program's SQLite database, and a path that cannot be
created or used. Every command ends with status 1 and one clear error that names the
operation that failed, never with a crash, and the file is byte for byte as
it was. A store that is another user's, readable by all, serves that user's
reads and refuses its writes."""

import os
import random
import re
import socket
import sqlite3
import unittest

from store_session import StoreSession, parse_listing, main

NOBODY = 65534

# Every kind of command: list a root key, list a key, show, write, create,
# delete a value, delete a key.
COMMANDS = [
    ["HKCU"],
    ["HKLM\\Software"],
    ["HKLM\\Software\\Full", "value3"],
    ["HKLM\\Software\\Full", "Size", "5"],
    ["-c", "HKLM\\Software\\New"],
    ["-d", "HKLM\\Software\\Full", "value3"],
    ["-d", "HKLM\\Software\\Full"],
]

# An error as main writes it: the context of a CReg operation, then the
# system's description of the code (which ends with its own line break, and
# for a refused store carries the reason on a line of its own), then main's
# line break.
ERROR = re.compile(rb"CReg::(Open|CreateKey|Close|QueryValue|SetValue|EnumKey|EnumValue|"
                   rb"DeleteKey|DeleteValue): [^\n]*[^\s][^\n]*\n([^\n]*[^\s][^\n]*\n)?\n\Z")


def snapshot(folder):
    """The names and bytes of every file in `folder`."""
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


class BadStoreTest(unittest.TestCase):
    def setUp(self):
        self.store = StoreSession()
        self.addCleanup(self.store.close)

    def write(self, data):
        with open(self.store.path, "wb") as f:
            f.write(data)

    def make_store(self):
        """A store of ours with one key of 150 values, everything in the main
        file and nothing beside it."""
        self.assertEqual(0, self.store.run("-c", "HKLM\\Software\\Full").status)
        for i in range(150):
            run = self.store.run("HKLM\\Software\\Full", "value%d" % i, "some text %d" % (i * i))
            self.assertEqual(0, run.status, run)
        self.assertEqual(["registry.db"], os.listdir(self.store.folder))

    def assert_every_command_fails_cleanly(self, user=None):
        for args in COMMANDS:
            run = self.store.run(*args, user=user)
            self.assertEqual(1, run.status, run)
            self.assertEqual(b"", run.out, run)
            self.assertRegex(run.err, ERROR, run)

    def check_bad_store(self, make):
        make()
        before = snapshot(self.store.folder)
        self.assert_every_command_fails_cleanly()
        after = snapshot(self.store.folder)
        name = os.path.basename(self.store.path)
        self.assertEqual(before[name], after[name], "the store file changed")
        # Not even a journal is left beside it.
        self.assertEqual(before, after, "files appeared or changed beside the store")

    def test_random_bytes(self):
        self.check_bad_store(lambda: self.write(random.Random(5).randbytes(8192)))

    def test_text_file(self):
        self.check_bad_store(lambda: self.write(b"[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n"))

    def test_store_cut_to_half_its_size(self):
        def make():
            self.make_store()
            os.truncate(self.store.path, os.path.getsize(self.store.path) // 2)
        self.check_bad_store(make)

    def test_another_programs_sqlite_database(self):
        def make():
            db = sqlite3.connect(self.store.path)
            db.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)")
            db.execute("INSERT INTO notes (text) VALUES ('keep me')")
            db.commit()
            db.close()
        self.check_bad_store(make)

    def test_path_that_cannot_be_created(self):
        # A store below a plain file: no folder can be made there.
        blocker = os.path.join(self.store.folder, "plain")
        with open(blocker, "wb") as f:
            f.write(b"not a folder\n")
        self.store.env["VESK_REGISTRY"] = os.path.join(blocker, "vesk", "registry.db")
        before = snapshot(self.store.folder)
        self.assert_every_command_fails_cleanly()
        self.assertEqual(before, snapshot(self.store.folder))

    def test_path_through_the_descriptor_of_a_removed_folder(self):
        # /proc/self/fd/N reads "/x/gone (deleted)" for a folder that was
        # removed: no folder of that name is made, and vesk fails as the
        # kernel would, in the folder itself too.
        gone = os.path.join(self.store.folder, "gone")
        os.mkdir(gone)
        fd = os.open(gone, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        os.rmdir(gone)
        self.store.env["VESK_REGISTRY"] = "/proc/self/fd/%d/registry.db" % fd
        for args in COMMANDS:
            run = self.store.run(*args, pass_fds=(fd,))
            self.assertEqual((1, b""), (run.status, run.out), run)
            self.assertRegex(run.err, ERROR, run)
            self.assertIn(b" to a folder that was removed: No such file or directory.\n", run.err)
        self.assertEqual({}, snapshot(self.store.folder))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
    def test_path_in_a_folder_the_user_may_not_write(self):
        self.store.env["VESK_REGISTRY"] = os.path.join(self.store.folder, "registry.db")
        self.assert_every_command_fails_cleanly(user=NOBODY)
        self.assertEqual({}, snapshot(self.store.folder))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
    def test_another_users_store_serves_reads_and_refuses_writes(self):
        key = "HKLM\\Software\\Shared"
        for args in (["-c", key], ["-c", key + "\\Sub"], [key, "Greeting", "hello"],
                     [key, "Count", "7"]):
            self.assertEqual(0, self.store.run(*args).status, args)
        listing = self.store.run(key)
        self.assertEqual(0, listing.status, listing)
        # The owner makes the store readable by all, and that is all it takes:
        # no side file lies beside it, and the owner need not run vesk again.
        os.chmod(self.store.path, 0o644)
        before = snapshot(self.store.folder)
        self.assertEqual(["registry.db"], list(before))

        run = self.store.run(key, user=NOBODY)
        self.assertEqual((0, b"", listing.out), (run.status, run.err, run.out), run)
        self.assertEqual((["Sub"], [("Greeting", "(STRING) hello"), ("Count", "(DWORD) 7")]),
                         parse_listing(run.out))
        run = self.store.run(key, "Greeting", user=NOBODY)
        self.assertEqual((0, b"(STRING) hello\n", b""), (run.status, run.out, run.err), run)

        writes = [
            ([key, "Count", "8"], b"CReg::SetValue: "),
            ([key, "=new default"], b"CReg::SetValue: "),
            (["-c", key + "\\New"], b"CReg::CreateKey: "),
            (["-d", key, "Count"], b"CReg::DeleteValue: "),
            (["-d", key + "\\Sub"], b"CReg::DeleteKey: "),
        ]
        whose = ("The registry store %s belongs to another user: only its owner may change it.\n"
                 % self.store.path).encode()
        for args, context in writes:
            run = self.store.run(*args, user=NOBODY)
            self.assertEqual((1, b""), (run.status, run.out), run)
            self.assertTrue(run.err.startswith(context), run)
            self.assertRegex(run.err, ERROR, run)
            self.assertIn(whose, run.err)

        self.assertEqual(before, snapshot(self.store.folder))
        self.assertEqual(listing.out, self.store.run(key).out)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
    def test_every_failure_names_the_path_and_the_cause(self):
        folder = self.store.folder
        path = self.store.path
        bound = []

        def fifo():
            os.mkfifo(path)

        def a_socket():
            s = socket.socket(socket.AF_UNIX)
            s.bind(path)
            bound.append(s)

        def private_store():
            self.make_store()
            os.chmod(path, 0o600)

        def sqlite_of_another_program():
            db = sqlite3.connect(path)
            db.execute("CREATE TABLE notes (text TEXT)")
            db.commit()
            db.close()

        # Twenty folders of 255 bytes: none of them is made.
        too_long = os.path.join(folder, *["f" * 255] * 20, "registry.db")
        damaged = "A file of the registry is damaged, or is not a registry file."
        unreadable = "The registry's files could not be read or written."
        refused = "Access to the registry key or to the registry's files was refused."
        cases = [
            # what, how the store is made, VESK_REGISTRY, the user, the text, the detail
            ("a FIFO", fifo, path, None, damaged,
             "The registry store %s is a FIFO, not a file." % path),
            ("a socket", a_socket, path, None, damaged,
             "The registry store %s is a socket, not a file." % path),
            ("a folder", lambda: os.mkdir(path), path, None, damaged,
             "The registry store %s is a folder, not a file." % path),
            ("a trailing slash", lambda: os.mkdir(path), path + "/", None, damaged,
             'The path "%s/" of the registry store names a folder, not a file.' % path),
            ("/dev/zero", None, "/dev/zero", None, damaged,
             "The registry store /dev/zero is a character device, not a file."),
            ("an empty file", lambda: self.write(b""), path, None, damaged,
             "The file %s is not a registry store: it is empty." % path),
            ("a text file", lambda: self.write(b"text\n" * 40), path, None, damaged,
             "The file %s is not a registry store: it is not an SQLite database." % path),
            ("another program's database", sqlite_of_another_program, path, None, damaged,
             "The file %s is not a registry store: it is an SQLite database of another program,"
             " or of another layout." % path),
            ("a name too long", None, os.path.join(folder, "n" * 300), None, unreadable,
             "The registry store %s could not be examined: File name too long."
             % os.path.join(folder, "n" * 300)),
            ("a path too long to use", None, too_long, None, unreadable,
             "The path of the registry store is too long: %d bytes, where a path may have 4076"
             " at most (%s...)." % (len(too_long), too_long[:40])),
            ("a reader without permission", private_store, path, NOBODY, refused,
             "The registry store %s may not be read by this user (uid %d)." % (path, NOBODY)),
            ("a folder it may not make", None, os.path.join(folder, "sub", "registry.db"), NOBODY,
             refused, "The folder %s of the registry store could not be made: Permission denied."
             % os.path.join(folder, "sub")),
            ("no home and no passwd entry", None, None, 54321, unreadable,
             "The registry store has no place: HOME is not set and the user (uid 54321) has no"
             " home folder in the password database. Set VESK_REGISTRY or HOME."),
        ]
        for what, make, where, user, text, detail in cases:
            with self.subTest(what):
                if make is not None:
                    make()
                env = dict(self.store.env)
                if where is None:
                    del env["VESK_REGISTRY"], env["HOME"]
                else:
                    env["VESK_REGISTRY"] = where
                saved, self.store.env = self.store.env, env
                # What is in the folder stays as it was (a FIFO is never read).
                regular = all(os.path.isfile(os.path.join(folder, name))
                              for name in os.listdir(folder))
                before = snapshot(folder) if regular else sorted(os.listdir(folder))
                run = self.store.run("HKLM\\Software", "v", user=user, timeout=20)
                self.store.env = saved
                self.assertEqual((1, b""), (run.status, run.out), run)
                self.assertEqual(("CReg::Open: %s\n%s\n\n" % (text, detail)).encode(), run.err)
                self.assertEqual(before, snapshot(folder) if regular else sorted(os.listdir(folder)))
                for s in bound:
                    s.close()
                bound.clear()
                for name in os.listdir(folder):
                    target = os.path.join(folder, name)
                    if os.path.isdir(target) and not os.path.islink(target):
                        os.rmdir(target)
                    else:
                        os.unlink(target)


if __name__ == "__main__":
    main()
