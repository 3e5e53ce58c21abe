"""The wineserver's lock of a prefix at the level of vesk's command line,
against the Wine installed here:

- while a server started with `wineserver -p` serves the prefix, every vesk
  command, a read too, fails with status 1, changes nothing, and says which
  prefix, the server's pid and what to do (`wineserver -k`, `wineserver -w`,
  vesk.exe);
- a Wine started while a native program holds the lock (crash_writer, which
  writes through the same stand-in as vesk, stopped with SIGSTOP after its
  first writes) waits, without a server of its own, and once the writer is
  gone starts normally and shows what it wrote.

The lock's own helpers are those of reliability/wine_server_lock_test.py."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time

from prefix_session import for_each_arch, lock_helpers, program  # tests/reliability on the path
from crash_safety_test import value_data  # noqa: E402  (tests/reliability)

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


def contents(prefix):
    """What the prefix folder holds, without the files' inodes and times,
    which a serving wineserver's own saves change."""
    return {name: entry[:2] for name, entry in prefix.snapshot().items()}


def reported(lines):
    """The writes that crash_writer reported, from its whole lines."""
    whole = [line for line in lines if line.endswith(b"\n")]
    return [int(line) for line in whole]


class LockCases:
    def test_a_serving_wineserver_refuses_every_command(self):
        prefix = self.copy()
        self.assertRan(prefix.vesk("-c", KEY))
        self.assertRan(prefix.vesk(KEY, "v", "1"))
        with prefix.served():
            folder = lock_helpers.server_folder(prefix.path, prefix.env)
            server = lock_helpers.lock_holder(os.path.join(folder, "lock"))
            self.assertTrue(lock_helpers.command_name(server).startswith("wineserver"))
            refusal = lock_helpers.SERVER_REFUSAL % (os.path.realpath(prefix.path), server)
            before = contents(prefix)
            for what, args in COMMANDS:
                with self.subTest(command=what):
                    refused = prefix.vesk(*args)
                    self.assertEqual((1, b""), (refused.status, refused.out), refused)
                    self.assertIn(refusal, refused.err.decode().split("\n"), refused)
            self.assertEqual(before, contents(prefix))
        self.assertRan(prefix.vesk(KEY, "v"), b"(DWORD) 1\n")

    def test_wine_started_meanwhile_waits_then_shows_the_writes(self):
        prefix = self.copy()
        writer = subprocess.Popen([program("writer"), r"Software\VeskLock"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=prefix.env)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(writer.stdout))
        reader.start()
        while not lines and writer.poll() is None:
            time.sleep(0.01)
        writer.send_signal(signal.SIGSTOP)
        lock = os.path.join(lock_helpers.server_folder(prefix.path, prefix.env), "lock")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                self.assertEqual(writer.pid, lock_helpers.lock_holder(lock))
                wine = subprocess.Popen(["wine", "reg", "query", KEY], stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, env=prefix.env)
                time.sleep(1.5)
                # Still waiting, and no server of its own got going meanwhile.
                self.assertIsNone(wine.poll())
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(lock), "socket")))
                self.assertEqual(writer.pid, lock_helpers.lock_holder(lock))
            finally:
                writer.kill()
                writer.wait()
                reader.join()
            wine.wait(timeout=120)
            out.seek(0)
            err.seek(0)
            shown, complaint = out.read().decode("latin-1"), err.read()
        self.assertEqual(0, wine.returncode, complaint)
        self.assertNotIn(b"cannot connect", complaint)
        values = re.findall(r"\n    (v\d{6})    REG_BINARY    ([0-9A-F]*)\r", shown)
        done = reported(lines)
        self.assertGreater(len(done), 0, writer.stderr.read())
        writer.stdout.close()
        writer.stderr.close()
        self.assertIn(len(values), (len(done), len(done) + 1), shown)
        self.assertEqual([("v%06d" % i, value_data(i).hex().upper()) for i in range(len(values))],
                         values)


globals().update(for_each_arch(LockCases))
