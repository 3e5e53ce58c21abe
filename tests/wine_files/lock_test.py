"""The wineserver's lock of a prefix at the level of vesk's command line,
against the Wine installed here:

- while a server started with `wineserver -p` serves the prefix, every vesk
  command, a read too, waits for it (saying so on standard error), then
  fails with status 1, changes nothing, and says which prefix, the server's
  pid and what to do (`WINEPREFIX=... wineserver -k`, `... -w`, vesk.exe);
- a server started with another TMPDIR than vesk's is seen all the same;
- four loops of vesk writes beside Wine started again and again: Wine always
  starts, every vesk write waits for the server it meets and succeeds, and
  nothing that either wrote is lost;
- a listing whose reader does not read holds nothing: Wine starts meanwhile;
- eight vesks writing 50 values each into system.reg at once all succeed;
- reads make nothing: on a read-only bind mount of a prefix whose server
  folder Wine never made, every kind of read works (root only).

The lock's own helpers are those of reliability/wine_server_lock_test.py."""

import concurrent.futures
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from prefix_session import for_each_arch, lock_helpers, program  # tests/reliability on the path

KEY = r"HKCU\Software\VeskLock"

# Every kind of command, on each of the prefix's files.
COMMANDS = [
    ("read a value", [KEY, "v"]),
    ("list a key", [KEY]),
    ("list HKEY_LOCAL_MACHINE", ["HKLM"]),
    ("read system.reg", [r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "ProductName"]),
    ("list userdef.reg", [r"HKU\.Default"]),
    ("write a value", [KEY, "v", "2"]),
    ("create a key", ["-c", KEY + r"\New"]),
    ("delete a value", ["-d", KEY, "v"]),
    ("delete a key", ["-d", KEY]),
]

# Linux's fcntl command that sets a pipe's size (F_SETPIPE_SZ).
SET_PIPE_SIZE = 1031


def contents(prefix):
    """What the prefix folder holds, without the files' inodes and times,
    which a serving wineserver's own saves change."""
    return {name: entry[:2] for name, entry in prefix.snapshot().items()}


def served_by(prefix, env):
    """The pid of the wineserver that serves `prefix` as Wine finds it with `env`."""
    folder = lock_helpers.server_folder(prefix.path, env)
    return lock_helpers.lock_holder(os.path.join(folder, "lock"))


def value_names(listing):
    """The names of the values in vesk's listing of a key."""
    return set(re.findall(r"^(\S+) = ", listing.decode(), re.M))


class LockCases:
    def assertRefusedBy(self, run, prefix, server):
        """Asserts that `run` waited for the wineserver `server` and was refused."""
        path = os.path.realpath(prefix.path)
        self.assertEqual((1, b""), (run.status, run.out), run)
        lines = run.err.decode().split("\n")
        self.assertEqual(lock_helpers.wait_notice(path, server), lines[0], run)
        self.assertIn(lock_helpers.server_refusal(path, server), lines, run)

    def test_a_serving_wineserver_refuses_every_command_after_the_wait(self):
        prefix = self.copy()
        self.assertRan(prefix.vesk("-c", KEY))
        self.assertRan(prefix.vesk(KEY, "v", "1"))
        with prefix.served():
            server = served_by(prefix, prefix.env)
            self.assertTrue(lock_helpers.command_name(server).startswith("wineserver"))
            before = contents(prefix)
            # Each waits its 10 seconds: all at once.
            with concurrent.futures.ThreadPoolExecutor(len(COMMANDS)) as pool:
                runs = list(pool.map(lambda command: prefix.vesk(*command[1]), COMMANDS))
            for (what, _), refused in zip(COMMANDS, runs):
                with self.subTest(command=what):
                    self.assertRefusedBy(refused, prefix, server)
            self.assertEqual(before, contents(prefix))
        self.assertRan(prefix.vesk(KEY, "v"), b"(DWORD) 1\n")

    def test_b_a_wineserver_started_with_another_tmpdir_is_seen(self):
        prefix = self.copy()
        self.assertRan(prefix.vesk("-c", KEY))
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            served = dict(prefix.env, TMPDIR=a)
            self.assertEqual(0, lock_helpers.run(["wineserver", "-p"], served).returncode)
            try:
                server = served_by(prefix, served)
                before = prefix.read("user.reg")
                refused = prefix.native_in(dict(prefix.env, TMPDIR=b), "vesk", KEY, "v", "1")
                self.assertRefusedBy(refused, prefix, server)
                self.assertEqual(before, prefix.read("user.reg"))
            finally:
                lock_helpers.stop_server(served)
            self.assertRan(prefix.native_in(dict(prefix.env, TMPDIR=b), "vesk", KEY, "v", "1"))

    def test_c_wine_is_never_turned_away_by_vesks_writing_and_nothing_is_lost(self):
        prefix = self.copy()
        self.assertRan(prefix.vesk("-c", KEY))
        stop = threading.Event()
        failed = []
        written = []

        def loop(number):
            count = 0
            while not stop.is_set():
                name = "l%d_%04d" % (number, count)
                done = prefix.vesk(KEY, name, str(count))
                (written if done.status == 0 else failed).append((name, done))
                count += 1

        loops = [threading.Thread(target=loop, args=(n,)) for n in range(4)]
        for thread in loops:
            thread.start()
        wines = []
        try:
            for number in range(10):
                # Wine starts its server among the writing vesks, then its
                # server lingers and ends, and the vesks go on for a moment.
                started = time.monotonic()
                wine = prefix.reg("add", KEY, "/v", "w%02d" % number, "/d", "x", "/f")
                wines.append((wine, time.monotonic() - started))
                lock_helpers.run(["wineserver", "-w"], prefix.env)
                time.sleep(0.3)
        finally:
            stop.set()
            for thread in loops:
                thread.join()
        for number, (wine, took) in enumerate(wines):
            self.assertEqual(0, wine.status, (number, wine))
            self.assertNotIn(b"cannot connect", wine.err)
            # Never the five seconds of a Wine that waits for a lock in vain.
            self.assertLess(took, 5, (number, wine))
        self.assertEqual([], failed)
        self.assertGreater(len(written), 20)
        listed = prefix.vesk(KEY)
        self.assertEqual(0, listed.status, listed)
        expected = {name for name, _ in written} | {"w%02d" % n for n in range(10)}
        self.assertEqual(set(), expected - value_names(listed.out))

    def test_d_a_listing_whose_reader_waits_holds_nothing(self):
        prefix = self.copy()
        with tempfile.TemporaryFile() as err:
            listing = subprocess.Popen([program("vesk"), r"HKLM\Software\Classes"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=err, env=prefix.env)
            try:
                # A pipe of one page: the listing soon waits on its reader.
                fcntl.fcntl(listing.stdout.fileno(), SET_PIPE_SIZE, 4096)
                first = listing.stdout.read(1)
                time.sleep(0.5)
                self.assertIsNone(listing.poll(), "the listing waits on its reader")
                started = time.monotonic()
                wine = prefix.reg("add", KEY, "/v", "during", "/d", "x", "/f")
                self.assertEqual(0, wine.status, wine)
                self.assertNotIn(b"cannot connect", wine.err)
                self.assertLess(time.monotonic() - started, 5)
                rest = listing.stdout.read()
            finally:
                listing.stdout.close()
                listing.wait(timeout=60)
            err.seek(0)
            self.assertEqual((0, b""), (listing.returncode, err.read()))
        self.assertGreater(len(first + rest), 8192)
        prefix.stop()

    def test_e_eight_vesks_writing_system_reg_at_once_all_succeed(self):
        prefix = self.copy()
        self.assertGreater(os.path.getsize(prefix.file("system.reg")), 1000000)
        key = r"HKLM\Software\VeskEight"
        self.assertRan(prefix.vesk("-c", key))

        def writer(number):
            return [prefix.vesk(key, "w%d_%02d" % (number, i), str(i)) for i in range(50)]

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            runs = [run for runs in pool.map(writer, range(8)) for run in runs]
        self.assertEqual([], [run for run in runs if run.status != 0])
        listed = prefix.vesk(key)
        self.assertEqual(0, listed.status, listed)
        self.assertEqual({"w%d_%02d" % (n, i) for n in range(8) for i in range(50)},
                         value_names(listed.out))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "needs root and unshare for a read-only bind mount")
    def test_f_reads_of_a_read_only_prefix_make_nothing_and_work(self):
        prefix = self.copy()
        self.assertRan(prefix.vesk("-c", KEY))
        self.assertRan(prefix.vesk(KEY, "v", "1"))
        # As before Wine's first start here: no name file, no server folder.
        os.unlink(prefix.file("wineserver"))
        before = prefix.snapshot()
        tmp = sorted(os.listdir(prefix.env["TMPDIR"]))
        script = ('mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && '
                  'shift && exec "$@"')
        reads = [([KEY, "v"], b"(DWORD) 1\n"), ([KEY], b"v = (DWORD) 1\n"),
                 ([KEY, "missing"], b"\n"), ([r"HKU\.Default"], None)]

        def read_only(*args):
            return subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                 prefix.path, "--", program("vesk"), *args],
                stdin=subprocess.DEVNULL, capture_output=True, env=prefix.env, timeout=60,
                check=False)

        for args, out in reads:
            with self.subTest(read=args):
                done = read_only(*args)
                self.assertEqual((0, b""), (done.returncode, done.stderr), done)
                if out is not None:
                    self.assertEqual(out, done.stdout)
        # The mount is read-only indeed: a write there fails.
        self.assertIn(b"Read-only file system", read_only(KEY, "w", "2").stderr)
        self.assertEqual(before, prefix.snapshot())
        self.assertEqual(tmp, sorted(os.listdir(prefix.env["TMPDIR"])))


globals().update(for_each_arch(LockCases))
