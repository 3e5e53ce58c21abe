#!/usr/bin/env python3
"""Another local user (uid 65534, through setpriv) against the owner's vesk:
files planted in a folder others may write, a hot journal built from the other
user's own database, the other user's store, a store whose schema or rows vesk
never made, a value too big to show, and a reader holding the store's lock.
None of it changes what the owner's vesk reads or writes, or makes it touch
another file; a store its owner made readable serves the other user's reads at
once and refuses its writes."""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import unittest

from other_user import (COMMANDS, HOLD_FCNTL_LOCK, HOLD_READ_TRANSACTION, HOT_JOURNAL, KEY,
                        NOBODY, OtherUserTest, as_user, snapshot)
from store_session import PROGRAMS, main

@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
class TrustTest(OtherUserTest):
    def test_nothing_planted_in_a_folder_others_may_write_is_used(self):
        # The owner's private file, which the side-file chmod used to open up.
        secret = os.path.join(self.store.folder, "secret")
        with open(secret, "wb") as f:
            f.write(b"machine example login owner password hunter2\n")
        os.chmod(secret, 0o600)
        for mode in (0o777, 0o1777, 0o775):
            with self.subTest(mode=oct(mode)):
                shared = self.folder_of("shared", 0o700)
                self.make_store(os.path.join(shared, "registry.db"))
                os.chmod(shared, mode)
                if mode & 0o002:
                    # The other user plants links where SQLite looks for side files.
                    planted = self.python_as_other(
                        "import os, sys\n"
                        "for suffix in ('-wal', '-shm', '-journal'):\n"
                        "    os.symlink(sys.argv[2], sys.argv[1] + suffix)\n",
                        self.store.env["VESK_REGISTRY"], secret)
                    self.assertEqual(0, planted.returncode, planted.stderr)
                before = snapshot(shared)
                for args in COMMANDS:
                    self.assert_refused(self.store.run(*args), "The registry store's folder %s "
                                        "can be written by other users." % shared)
                self.assertEqual(before, snapshot(shared))
                self.assertEqual(0o600, os.stat(secret).st_mode & 0o7777)
                shutil.rmtree(shared)

    def test_the_readme_example_in_tmp_is_refused_naming_the_folder(self):
        self.store.env["VESK_REGISTRY"] = "/tmp/vesk-trust-test-%d.db" % os.getpid()
        self.assert_refused(self.store.run("-c", KEY),
                            "The registry store's folder /tmp can be written by other users.")
        self.assertFalse(os.path.exists(self.store.env["VESK_REGISTRY"]))

    def test_a_planted_hot_journal_is_never_replayed(self):
        # The owner's store in a folder like /tmp, sticky and open to all.
        shared = self.folder_of("shared", 0o700)
        self.make_store(os.path.join(shared, "registry.db"))
        os.chmod(shared, 0o1777)
        store = self.store.env["VESK_REGISTRY"]
        # The other user makes a store of its own and a hot journal of it.
        theirs = self.folder_of("theirs", 0o700, owner=NOBODY)
        own = os.path.join(theirs, "registry.db")
        self.store.env["VESK_REGISTRY"] = own
        self.run_ok("-c", KEY, user=NOBODY)
        self.run_ok(KEY, "Attacker", "theirs", user=NOBODY)
        killed = self.python_as_other(HOT_JOURNAL, own)
        self.assertEqual(-signal.SIGKILL, killed.returncode, killed.stderr)
        planted = self.python_as_other("import shutil, sys; shutil.copy(sys.argv[1], sys.argv[2])",
                                       own + "-journal", store + "-journal")
        self.assertEqual(0, planted.returncode, planted.stderr)
        # The journal works: SQLite replays it into a copy of the owner's store.
        scratch = self.folder_of("scratch", 0o700)
        for suffix in ("", "-journal"):
            shutil.copy(store + suffix, os.path.join(scratch, "registry.db" + suffix))
        copy = sqlite3.connect(os.path.join(scratch, "registry.db"))
        names = {row[0] for row in copy.execute("SELECT CAST(name AS TEXT) FROM key_values")}
        copy.close()
        self.assertIn("Attacker", names)

        self.store.env["VESK_REGISTRY"] = store
        before = snapshot(shared)
        for args in COMMANDS:
            self.assert_refused(self.store.run(*args), "The registry store's folder %s "
                                "can be written by other users." % shared)
        self.assertEqual(before, snapshot(shared))
        # Once the owner closes the folder again, its own store is back as it was.
        os.chmod(shared, 0o700)
        os.unlink(store + "-journal")
        self.assertEqual(b"(STRING) mine\n", self.run_ok(KEY, "Owner").out)

    def test_another_users_store_takes_no_write_of_the_owner(self):
        cases = [
            # A store that another user made open to all, in a folder open to all.
            ("their store in a shared folder", 0o777, 0o666, NOBODY,
             "The registry store's folder {folder} can be written by other users."),
            # Their store, readable only, in their own folder: reads stay.
            ("their readable store in their folder", 0o755, 0o644, None,
             "The registry store {store} belongs to another user: only its owner may "
             "change it."),
        ]
        for what, folder_mode, store_mode, reads_fail, detail in cases:
            with self.subTest(what):
                folder = self.folder_of("theirs", 0o700, owner=NOBODY)
                store = os.path.join(folder, "registry.db")
                self.make_store(store, user=NOBODY)
                os.chmod(store, store_mode)
                os.chmod(folder, folder_mode)
                before = snapshot(folder)
                text = detail.format(folder=folder, store=store)
                for args in COMMANDS[2:]:
                    self.assert_refused(self.store.run(*args), text)
                run = self.store.run(KEY, "Owner")
                if reads_fail:
                    self.assert_refused(run, text)
                else:
                    self.assertEqual((0, b"(STRING) mine\n"), (run.status, run.out), run)
                self.assertEqual(before, snapshot(folder))
                shutil.rmtree(folder)

    def test_another_users_store_that_vesk_did_not_make_is_damage(self):
        changes = [
            # A view over an endless query in the place of a table.
            "ALTER TABLE keys RENAME TO real_keys; CREATE VIEW keys AS WITH RECURSIVE"
            " n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i AS id, 1 AS"
            " parent_id, x'41' AS name, x'41' AS folded, 0 AS written FROM n",
            # A trigger that rewrites every value.
            "CREATE TRIGGER rewrite AFTER UPDATE ON key_values BEGIN"
            " UPDATE key_values SET data = x'00'; END",
            # A value named with a NUL byte, which would list as a second default.
            "UPDATE key_values SET name = x'004F', folded = x'004F'"
            " WHERE name = CAST('Owner' AS BLOB)",
            # A type code beyond 32 bits, which would list as (STRING).
            "UPDATE key_values SET type = 4294967297",
        ]
        for change in changes:
            with self.subTest(change[:40]):
                folder = self.folder_of("theirs", 0o755, owner=NOBODY)
                store = os.path.join(folder, "registry.db")
                self.make_store(store, user=NOBODY)
                edited = self.python_as_other(
                    "import sqlite3, sys\n"
                    "db = sqlite3.connect(sys.argv[1])\n"
                    "db.executescript(sys.argv[2])\n"
                    "db.close()\n", store, change)
                self.assertEqual(0, edited.returncode, edited.stderr)
                os.chmod(store, 0o644)
                before = snapshot(folder)
                run = self.store.run(KEY)
                # The subkeys may come out before the damage shows; no value does.
                self.assertEqual(1, run.status, run)
                self.assertIn(run.out, (b"", b"Sub\\\n"))
                self.assertIn(b"damaged", run.err)
                self.assertEqual(before, snapshot(folder))
                shutil.rmtree(folder)

    def peak_kib(self, args, user=None):
        """Runs vesk with `args` and returns its exit status and peak memory in
        KiB. GNU time starts it: a child of this process would count this
        process's memory as its own."""
        report = os.path.join(self.store.folder, "peak.txt")
        argv = (["/usr/bin/time", "-f", "%M", "-o", report] +
                ([] if user is None else as_user(user)) + [PROGRAMS.vesk, *args])
        done = subprocess.run(argv, capture_output=True, env=self.store.env, timeout=60,
                              check=False)
        with open(report) as text:
            peak = int(text.read().split()[-1])
        os.unlink(report)
        return done.returncode, peak

    def store_with_big_rows(self, *inserts):
        """Makes a store readable by all, and runs `inserts` on it with
        SQLite: statements that take the id of KEY as :key and a size of 64
        MiB as :size. Returns the peak memory of reading a small value there
        first, and that size."""
        self.make_store(os.path.join(self.store.folder, "registry.db"))
        small = self.peak_kib([KEY, "Owner"])[1]
        size = 64 * 1024 * 1024
        db = sqlite3.connect(self.store.env["VESK_REGISTRY"])
        key = db.execute("SELECT id FROM keys WHERE folded = CAST('KEPT' AS BLOB)").fetchone()[0]
        for insert in inserts:
            db.execute(insert, {"key": key, "size": size})
        db.commit()
        db.close()
        os.chmod(self.store.env["VESK_REGISTRY"], 0o644)
        return small, size

    def test_a_value_of_any_size_costs_what_a_small_one_does(self):
        small, size = self.store_with_big_rows(
            "INSERT INTO key_values (key_id, name, folded, type, data)"
            " VALUES (:key, CAST('Big' AS BLOB), CAST('BIG' AS BLOB), 3, zeroblob(:size))")
        for user in (None, NOBODY):
            for args in ([KEY, "Big"], [KEY]):
                with self.subTest(user=user, args=args):
                    # Too big for vesk's buffer: it says so, without reading it.
                    status, peak = self.peak_kib(args, user)
                    self.assertEqual(1, status)
                    self.assertLess((peak - small) * 1024, size // 4)

    def test_a_name_of_any_size_costs_what_a_small_one_does(self):
        # Names no vesk ever writes, in a damaged store: a value's and a subkey's.
        small, size = self.store_with_big_rows(
            "INSERT INTO key_values (key_id, name, folded, type, data)"
            " VALUES (:key, zeroblob(:size), zeroblob(:size), 1, x'41')",
            "INSERT INTO keys (parent_id, name, folded, written)"
            " VALUES (:key, zeroblob(:size), zeroblob(:size), 0)")
        for user in (None, NOBODY):
            for args in ([KEY], [KEY, "Owner"], [KEY + "\\Sub"], [KEY + "\\Other"]):
                with self.subTest(user=user, args=args):
                    # Refused as damage, or answered where the name is not met,
                    # without ever reading it.
                    status, peak = self.peak_kib(args, user)
                    self.assertIn(status, (0, 1))
                    self.assertLess((peak - small) * 1024, size // 4)
        run = self.store.run(KEY)
        self.assertEqual(1, run.status, run)
        self.assertIn(b"damaged", run.err)

    def test_a_reader_holding_the_lock_delays_a_write_and_says_who_holds_it(self):
        self.make_store(os.path.join(self.store.folder, "registry.db"))
        os.chmod(self.store.env["VESK_REGISTRY"], 0o644)
        for what, script in (("read transaction", HOLD_READ_TRANSACTION),
                             ("fcntl read lock", HOLD_FCNTL_LOCK)):
            with self.subTest(what):
                reader = subprocess.Popen(
                    as_user(NOBODY) + [sys.executable, "-c", script,
                                       self.store.env["VESK_REGISTRY"]],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.store.env)
                self.assertEqual(b"holding\n", reader.stdout.readline())
                before = snapshot(self.store.folder)
                run = self.store.run(KEY, "Owner", what)
                self.assertEqual((1, b""), (run.status, run.out), run)
                # It says which store is locked, and by which process.
                self.assert_refused(run, "The registry store %s is locked by process %d (python3):"
                                    " vesk waited 10 seconds for it."
                                    % (self.store.env["VESK_REGISTRY"], reader.pid))
                self.assertEqual(before, snapshot(self.store.folder))
                reader.stdin.close()
                reader.wait(timeout=60)
                reader.stdout.close()
                self.run_ok(KEY, "Owner", what)
                self.assertEqual(("(STRING) %s\n" % what).encode(),
                                 self.run_ok(KEY, "Owner", user=NOBODY).out)
                self.assertEqual(["registry.db"], os.listdir(self.store.folder))


if __name__ == "__main__":
    main()
