#!/usr/bin/env python3
"""A writer making value after value (crash_writer) is killed with SIGKILL at
a random moment once it has begun to write, 20 times, each time into a new key of the same store. After
each kill the store is readable by vesk, SQLite's integrity check passes, and
the key holds exactly the values whose writes the writer had reported, in
order, each whole; at most the one write in flight may be there as well.
Earlier rounds' keys stay as they were.

The moments come from a seeded generator; VESK_CRASH_SEED repeats a run."""

import os
import random
import signal
import subprocess
import threading
import time
import unittest

from store_session import PROGRAMS, StoreSession, parse_listing, main

ROUNDS = 20


def value_data(index):
    """The data crash_writer writes as value `index` (CrashValueData there)."""
    size = 1 + (index * 131) % 1024
    return bytes((index * 7 + i) & 0xFF for i in range(size))


def binary_text(data):
    """vesk's text form of REG_BINARY data."""
    return "(BINARY) " + "".join("%x " % b for b in data)


def kill_writer(test, argv, env, delay):
    """Starts the writer `argv` with `env`, kills it `delay` seconds after its
    first write has completed, checks (with the unittest case `test`) that each
    write it reported is numbered in turn and that it reported one at least,
    and returns how many it reported whole."""
    writer = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env)
    lines = []
    first = threading.Event()

    def read():
        # Drains the pipe all the while, so the writer never waits on it.
        for line in writer.stdout:
            lines.append(line)
            first.set()
        first.set()

    reader = threading.Thread(target=read)
    reader.start()
    # A writer that never finishes a write would make the round test nothing.
    test.assertTrue(first.wait(timeout=60), "the writer reported no write")
    time.sleep(delay)
    writer.send_signal(signal.SIGKILL)
    writer.wait()
    reader.join()
    err = writer.stderr.read()
    writer.stdout.close()
    writer.stderr.close()
    test.assertEqual(-signal.SIGKILL, writer.returncode, err)
    whole = [line for line in lines if line.endswith(b"\n")]  # a cut line is not whole
    test.assertEqual([b"%d\n" % i for i in range(len(whole))], whole)
    test.assertGreater(len(whole), 0, err)
    return len(whole)


class CrashSafetyTest(unittest.TestCase):
    def setUp(self):
        self.store = StoreSession()
        self.addCleanup(self.store.close)
        self.seed = int(os.environ.get("VESK_CRASH_SEED", random.randrange(1 << 30)))
        self.random = random.Random(self.seed)

    def kill_writer(self, key, delay):
        """Starts the writer on `key`, kills it `delay` seconds after its first
        write has completed, and returns how many writes it had reported."""
        return kill_writer(self, [PROGRAMS.writer, key], self.store.env, delay)

    def values_of(self, key):
        run = self.store.run("HKCU\\" + key)
        self.assertEqual((0, b""), (run.status, run.err), run)
        subkeys, values = parse_listing(run.out)
        self.assertEqual([], subkeys)
        return values

    def check_round(self, key, reported):
        values = self.values_of(key)
        self.assertIn(len(values), (reported, reported + 1),
                      "%d values after %d reported writes" % (len(values), reported))
        for index, (name, text) in enumerate(values):
            self.assertEqual("v%06d" % index, name)
            self.assertEqual(binary_text(value_data(index)), text, name)
        return len(values)

    def test_killed_writer_leaves_exactly_its_completed_writes(self):
        kept = {}
        self.assertEqual(0, self.store.run("-c", "HKCU\\Crash").status)
        for number in range(ROUNDS):
            with self.subTest(round=number, seed=self.seed):
                key = "Crash\\r%02d" % number
                self.assertEqual(0, self.store.run("-c", "HKCU\\" + key).status)
                reported = self.kill_writer(key, self.random.uniform(0, 0.3))
                kept[key] = self.check_round(key, reported)
                self.assertEqual("ok", self.store.integrity())
        for key, count in kept.items():
            self.assertEqual(count, len(self.values_of(key)), key)


if __name__ == "__main__":
    main()
