"""What the tests that play another local user (uid 65534, through setpriv)
share: the commands they run, scripts the other user runs, and a test case
with a store of its own and the helpers to make stores and check refusals."""

import os
import subprocess
import sys
import unittest

from store_session import StoreSession

NOBODY = 65534
KEY = "HKLM\\Software\\Kept"

# Every kind of command: list, show, write, create, delete a value, delete a key.
COMMANDS = [
    [KEY],
    [KEY, "Owner"],
    [KEY, "Owner", "changed"],
    ["-c", KEY + "\\New"],
    ["-d", KEY, "Owner"],
    ["-d", KEY + "\\Sub"],
]

# What the other user runs with python's sqlite3 module: a hot journal of its
# own database, left as a writer killed in the middle of a transaction leaves it.
HOT_JOURNAL = """
import os, signal, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA cache_size = 1")
db.execute("BEGIN")
db.execute("DELETE FROM key_values")
db.execute("DELETE FROM keys")
os.kill(os.getpid(), signal.SIGKILL)
"""

# A reader that holds the store's shared lock until its standard input closes:
# an open read transaction, or a plain fcntl read lock on SQLite's shared bytes.
HOLD_READ_TRANSACTION = """
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, isolation_level=None)
db.execute("BEGIN")
db.execute("SELECT count(*) FROM keys").fetchall()
print("holding", flush=True)
sys.stdin.read()
"""
HOLD_FCNTL_LOCK = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH, 510, 0x40000002)
print("holding", flush=True)
sys.stdin.read()
"""


def snapshot(folder):
    """The names, modes and bytes of every file in `folder`."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if os.path.islink(path):
            files[name] = ("link", os.readlink(path))
        elif os.path.isdir(path):
            files[name] = ("folder", info.st_mode)
        else:
            with open(path, "rb") as f:
                files[name] = (info.st_mode, f.read())
    return files


def as_user(user):
    """The command prefix that runs a program as `user` with its own group only."""
    return ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"]


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
class OtherUserTest(unittest.TestCase):
    """A store session of its own for each test, run as root, with the other
    user at hand."""

    def setUp(self):
        self.store = StoreSession()
        self.addCleanup(self.store.close)

    def run_ok(self, *args, user=None):
        run = self.store.run(*args, user=user)
        self.assertEqual((0, b""), (run.status, run.err), run)
        return run

    def python_as_other(self, script, *args):
        done = subprocess.run(as_user(NOBODY) + [sys.executable, "-c", script, *args],
                              capture_output=True, env=self.store.env, timeout=60, check=False)
        return done

    def folder_of(self, name, mode, owner=0, within=None):
        """A new folder `name` in the session's folder (or in `within`), with
        `mode` and `owner`."""
        path = os.path.join(within or self.store.folder, name)
        os.mkdir(path)
        os.chown(path, owner, owner)
        os.chmod(path, mode)
        return path

    def make_store(self, path, user=None):
        """Makes a store at `path` as `user` holding KEY with the value Owner and
        the subkey Sub, and points the session at it."""
        self.store.env["VESK_REGISTRY"] = path
        for args in (["-c", KEY], ["-c", KEY + "\\Sub"], [KEY, "Owner", "mine"]):
            self.run_ok(*args, user=user)

    def assert_refused(self, run, detail):
        self.assertEqual((1, b""), (run.status, run.out), run)
        self.assertTrue(run.err.startswith(b"CReg::"), run)
        self.assertIn(b"\n" + detail.encode() + b"\n\n", run.err)
