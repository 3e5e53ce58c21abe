#!/usr/bin/env python3
"""What another local user (uid 65534, through setpriv) prepared earlier, and
the owner's own mistakes, against the owner's vesk: side files planted while
the store's folder was open to all and still there after it was closed, a
symbolic link of hers in the middle of the path, a store swapped for a FIFO
while others read it, and root running with another user's HOME. Nothing of
hers is ever read, written or followed, nothing is made where it does not
belong, and every refusal names the file and what is wrong with it."""

import os
import shutil
import signal
import subprocess
import sys
import threading
import unittest

from other_user import COMMANDS, HOT_JOURNAL, KEY, NOBODY, OtherUserTest, as_user, snapshot
from store_session import main


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
class PlantedTest(OtherUserTest):
    def as_other(self, script, *args):
        """Runs the python `script` with `args` as the other user; it must succeed."""
        done = self.python_as_other(script, *args)
        self.assertEqual(0, done.returncode, done.stderr)

    def her_hot_journal(self):
        """A real hot journal of a store of the other user's own, and the bait
        file she keeps: a hard link to it would be where the owner's journal
        goes."""
        theirs = self.folder_of("theirs", 0o755, owner=NOBODY)
        own = os.path.join(theirs, "registry.db")
        self.store.env["VESK_REGISTRY"] = own
        self.run_ok("-c", KEY, user=NOBODY)
        self.run_ok(KEY, "Attacker", "theirs", user=NOBODY)
        killed = subprocess.run(as_user(NOBODY) + [sys.executable, "-c", HOT_JOURNAL, own],
                                capture_output=True, timeout=60, check=False)
        self.assertEqual(-signal.SIGKILL, killed.returncode, killed.stderr)
        return own + "-journal"

    def test_side_files_planted_while_the_folder_was_open_are_never_used(self):
        journal = self.her_hot_journal()
        bait = os.path.join(os.path.dirname(journal), "bait")
        self.as_other("open(__import__('sys').argv[1], 'wb').close()", bait)
        cases = [
            # suffix, how she plants it, her file, what the refusal says of it
            ("-journal", "link", journal, "has more than one name"),
            ("-journal", "link", bait, "has more than one name"),
            ("-journal", "copy", journal, "belongs to another user (uid %d)" % NOBODY),
            ("-journal", "symlink", journal, "is a symbolic link, not a file"),
            ("-wal", "link", bait, "has more than one name"),
            ("-wal", "copy", bait, "belongs to another user (uid %d)" % NOBODY),
            ("-shm", "symlink", bait, "is a symbolic link, not a file"),
        ]
        plant = {
            "link": "import os, sys; os.link(sys.argv[1], sys.argv[2])",
            "copy": "import shutil, sys; shutil.copy(sys.argv[1], sys.argv[2])",
            "symlink": "import os, sys; os.symlink(sys.argv[1], sys.argv[2])",
        }
        for suffix, how, source, wrong in cases:
            with self.subTest(suffix=suffix, how=how, source=os.path.basename(source)):
                folder = self.folder_of("owners", 0o700)
                store = os.path.join(folder, "registry.db")
                self.make_store(store)
                # Open to all for a moment, then closed again: every check of
                # the folder passes from then on.
                os.chmod(folder, 0o777)
                self.as_other(plant[how], source, store + suffix)
                os.chmod(folder, 0o700)
                with open(source, "rb") as f:
                    hers = f.read()
                before = snapshot(folder)
                for args in COMMANDS:
                    self.assert_refused(self.store.run(*args), "The side file %s%s %s: vesk does"
                                        " not use it." % (store, suffix, wrong))
                self.assertEqual(before, snapshot(folder))
                with open(source, "rb") as f:
                    self.assertEqual(hers, f.read(), "her file was written")
                # Once the owner removes it, the store is back as it was.
                os.unlink(store + suffix)
                self.assertEqual(b"(STRING) mine\n", self.run_ok(KEY, "Owner").out)
                shutil.rmtree(folder)

    def test_the_owners_own_hot_journal_is_rolled_back_but_a_reader_is_told(self):
        folder = self.folder_of("owners", 0o755)
        store = os.path.join(folder, "registry.db")
        self.make_store(store)
        os.chmod(store, 0o644)
        killed = subprocess.run([sys.executable, "-c", HOT_JOURNAL, store], capture_output=True,
                                timeout=60, check=False)
        self.assertEqual(-signal.SIGKILL, killed.returncode, killed.stderr)
        self.assertTrue(os.path.getsize(store + "-journal") > 0)
        # The other user may read the store, but only its owner may roll back.
        self.assert_refused(self.store.run(KEY, "Owner", user=NOBODY),
                            "The registry store %s holds a write that did not finish (%s-journal):"
                            " only its owner can roll it back, by running vesk once."
                            % (store, store))
        self.assertEqual(b"(STRING) mine\n", self.run_ok(KEY, "Owner").out)
        self.assertEqual(["registry.db"], os.listdir(folder))
        self.assertEqual(b"(STRING) mine\n", self.run_ok(KEY, "Owner", user=NOBODY).out)

    def test_a_link_on_the_way_is_followed_only_when_it_is_roots_or_the_users(self):
        # A folder like /tmp, where anyone may make a name.
        shared = self.folder_of("tmp", 0o1777)
        # Her folder with a store of her own, readable by all.
        hers = self.folder_of("hers", 0o755, owner=NOBODY)
        self.make_store(os.path.join(hers, "registry.db"), user=NOBODY)
        os.chmod(os.path.join(hers, "registry.db"), 0o644)
        # Another store of the owner's, which a link of hers could lead to.
        other = self.folder_of("other", 0o700)
        self.make_store(os.path.join(other, "registry.db"))
        self.as_other("import os, sys; os.symlink(sys.argv[1], sys.argv[2])", hers,
                      os.path.join(shared, "alice-vesk"))
        self.as_other("import os, sys; os.symlink(sys.argv[1], sys.argv[2])", other,
                      os.path.join(shared, "to-other"))
        self.as_other("import os, sys; os.symlink(sys.argv[1], sys.argv[2])",
                      os.path.join(hers, "registry.db"), os.path.join(shared, "registry.db"))
        before = (snapshot(hers), snapshot(other))
        for link, path in (("alice-vesk", "alice-vesk/registry.db"),
                           ("to-other", "to-other/registry.db"),
                           ("to-other", "to-other/sub/registry.db"),
                           ("registry.db", "registry.db")):
            with self.subTest(path):
                self.store.env["VESK_REGISTRY"] = os.path.join(shared, path)
                for args in COMMANDS:
                    self.assert_refused(
                        self.store.run(*args),
                        "The symbolic link %s on the way to the registry store belongs to another"
                        " user (uid %d): vesk does not follow it." % (os.path.join(shared, link),
                                                                      NOBODY))
        self.assertEqual(before, (snapshot(hers), snapshot(other)))
        # The owner's own links are followed, on the way and as the store's name.
        os.symlink(other, os.path.join(shared, "mine"))
        os.symlink("tmp/mine/registry.db", os.path.join(self.store.folder, "mine.db"))
        for path in ("tmp/mine/registry.db", "mine.db", "tmp/mine/../other/registry.db"):
            with self.subTest(path):
                self.store.env["VESK_REGISTRY"] = os.path.join(self.store.folder, path)
                self.assertEqual(b"(STRING) mine\n", self.run_ok(KEY, "Owner").out)

    def test_a_store_swapped_for_a_fifo_never_blocks_a_reader(self):
        # The other user's store, shared with all, in a folder of hers that she
        # swaps, over and over, for one that holds a FIFO of the same name.
        room = self.folder_of("room", 0o755, owner=NOBODY)
        current = self.folder_of("current", 0o755, owner=NOBODY, within=room)
        self.make_store(os.path.join(current, "registry.db"), user=NOBODY)
        os.chmod(os.path.join(current, "registry.db"), 0o644)
        decoy = self.folder_of("decoy", 0o755, owner=NOBODY, within=room)
        os.mkfifo(os.path.join(decoy, "registry.db"))
        os.chown(os.path.join(decoy, "registry.db"), NOBODY, NOBODY)
        swapper = subprocess.Popen(
            as_user(NOBODY) + [sys.executable, "-c",
                               "import os, sys\n"
                               "a, b, c = sys.argv[1:]\n"
                               "while True:\n"
                               "    os.rename(a, c); os.rename(b, a); os.rename(c, b)\n",
                               current, decoy, os.path.join(room, "spare")],
            stdin=subprocess.DEVNULL)
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        outcomes = []
        lock = threading.Lock()

        def reader():
            for _ in range(25):
                run = self.store.run(KEY, "Owner", timeout=20)
                with lock:
                    outcomes.append(run)

        self.store.env["VESK_REGISTRY"] = os.path.join(current, "registry.db")
        threads = [threading.Thread(target=reader) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(200, len(outcomes))
        for run in outcomes:
            # Each reader ends at once: with the value, or refused with a reason.
            if run.status == 0:
                self.assertEqual(b"(STRING) mine\n", run.out, run)
            else:
                self.assertEqual(1, run.status, run)
                self.assertRegex(run.err, rb"\ACReg::Open: [^\n]+\n[^\n]+\n\n\Z", run)

    def test_root_with_another_users_home_makes_nothing_there(self):
        home = self.folder_of("bob", 0o755, owner=NOBODY)
        share = os.path.join(home, ".local", "share")
        self.as_other("import os, sys; os.makedirs(sys.argv[1])", share)
        self.store.env.pop("VESK_REGISTRY")
        self.store.env["HOME"] = home
        cases = [
            # what is missing, the folder vesk would make it in
            ("the vesk folder", share, "vesk"),
            ("the share folder", os.path.join(home, ".local"), "share"),
            ("everything", home, ".local"),
        ]
        for what, parent, name in cases:
            with self.subTest(what):
                missing = os.path.join(parent, name)
                if os.path.exists(missing):
                    shutil.rmtree(missing)
                before = sorted(os.walk(home))
                self.assert_refused(self.store.run("-c", KEY),
                                    "The folder %s belongs to another user (uid %d): vesk makes"
                                    " no folder %s in it." % (parent, NOBODY, name))
                self.assertEqual(before, sorted(os.walk(home)))
        # Bob's own vesk makes his store there as if nothing had happened.
        self.run_ok("-c", KEY, user=NOBODY)
        store = os.path.join(share, "vesk", "registry.db")
        self.assertEqual(NOBODY, os.stat(store).st_uid)
        self.assertEqual(NOBODY, os.stat(os.path.dirname(store)).st_uid)


if __name__ == "__main__":
    main()
