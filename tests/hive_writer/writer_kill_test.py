#!/usr/bin/env python3
"""The hive writer killed on the way, and on a disk that fills: a table of
cases, each a hive and a change (hive_edit), run once whole to learn every
file operation it makes, then once for each of them with that operation made
to fail: SIGKILL as it starts (strace's fault injection), ENOSPC in its
place, or a file size limit (RLIMIT_FSIZE) that the write runs into. After
each run:
  - vesk's reader, replaying the logs as Windows does (hive_dump HIVE LOGS),
    reads the old hive or the new one, whole;
  - where the primary is clean, hivex reads what vesk's reader reads; where it
    was left dirty (killed between the base block's dirty and clean marks),
    hivex, which ignores the logs, may read a mix of old and new pages, so
    the hive is then brought up to date by the next write (hive_edit with no
    change), after which hivex reads what vesk's reader read before;
  - nothing is left in the folder but the hive, its logs, and for a hive
    written whole, a new file under a temporary name that never got the
    hive's name, which the next write removes.

Usage: writer_kill_test.py --edit HIVE_EDIT --dump HIVE_DUMP --hives FOLDER"""

import argparse
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from writer_witness_test import dump_without_times, hivex, hivex_lines  # noqa: E402

ARGS = None
# Why strace cannot trace here (ptrace refused, as some containers refuse it),
# or None.
TRACE_REFUSAL = None

# The operations a commit makes on its files, each a point to fail at.
CALLS = ["openat", "fallocate", "pwrite64", "ftruncate", "fsync", "renameat"]

# Each case: a hive, its logs, the change.
CASES = [
    ("a 1.5 hive, through its log", "rlenvalue_test_hive", [],
     ["key", "New\\Sub", "fill", "New\\Sub", "Big", "3", "40000",
      "fill", "ModerateValueParent", "3Bytes", "3", "100", "commit"]),
    ("a 1.3 hive, written whole", "SAM", [],
     ["key", "SAM\\Added", "fill", "SAM\\Added", "Data", "3", "9000", "commit"]),
    ("a dirty 1.5 hive, brought up to date first", "transactions_NTUSER.DAT",
     ["transactions_ntuser.dat.log1", "transactions_ntuser.dat.log2"],
     ["key", "Added", "fill", "Added", "Data", "3", "300", "commit"]),
]


# LeakSanitizer cannot work under strace (ptrace): a sanitized build's leaks
# are looked for by the other tests.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") +
                                            ":detect_leaks=0").lstrip(":"))


def run(command, **kwargs):
    if command[0] == "strace":
        kwargs.setdefault("env", TRACED_ENV)
    done = subprocess.run(command, capture_output=True, check=False, **kwargs)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def base_is_clean(path):
    with open(path, "rb") as f:
        base = f.read(512)
    words = struct.unpack_from("<127I", base)
    checksum = 0
    for word in words:
        checksum ^= word
    checksum = {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(checksum, checksum)
    stored, = struct.unpack_from("<I", base, 508)
    return words[1] == words[2] and checksum == stored


class KillTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="hive-writer-kill-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def place(self, name, hive, logs):
        """A fresh folder `name` holding copies of `hive` and its `logs`."""
        folder = os.path.join(self.root, name)
        os.mkdir(folder)
        for file in [hive] + logs:
            shutil.copyfile(os.path.join(ARGS.hives, file), os.path.join(folder, file))
            os.chmod(os.path.join(folder, file), 0o644)
        return os.path.join(folder, hive)

    def ours(self, path):
        """What vesk's reader reads, the logs beside the hive replayed."""
        folder = os.path.dirname(path)
        logs = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                      if f.upper().startswith(os.path.basename(path).upper() + ".LOG"))
        status, out, _ = run([ARGS.dump, path] + logs)
        self.assertEqual(status, 0, out[-300:])
        return [line for line in dump_without_times(out.splitlines()) if not line.startswith("R ")]

    def counts(self, path, ops):
        """How many times a whole run makes each of CALLS."""
        status, _, err = run(["strace", "-f", "-qq", "-e", "trace=" + ",".join(CALLS), ARGS.edit,
                              path] + ops)
        self.assertEqual(status, 0, err[-500:])
        return {call: len(re.findall(r"^(?:\[pid +\d+\] )?%s\(" % call, err, re.M)) for call in CALLS}

    def check(self, path, old, new, hive, what):
        folder = os.path.dirname(path)
        ours = self.ours(path)
        self.assertIn(ours, (old, new), what)
        if not base_is_clean(path):
            status, out, _ = run([ARGS.edit, path, "commit"])
            self.assertEqual(status, 0, what + ": " + out)
            self.assertTrue(base_is_clean(path), what)
        self.assertEqual(hivex_lines(path), ours, what)
        allowed = re.compile(r"^%s(\.LOG[12]|\.\d+)?$" % re.escape(hive.upper()))
        for name in os.listdir(folder):
            self.assertRegex(name.upper(), allowed, what)
        # What a killed whole-file write left under a temporary name goes with
        # the next write.
        temporary = re.compile(r"^%s\.\d{6}$" % re.escape(os.path.basename(path)))
        leftovers = [name for name in os.listdir(folder) if temporary.match(name)]
        if leftovers:
            status, out, _ = run([ARGS.edit, path, "key", "After", "commit"])
            self.assertEqual(status, 0, what + ": " + out)
            self.assertEqual([name for name in os.listdir(folder) if temporary.match(name)], [],
                             what)
        return len(leftovers)

    def test_killed_at_every_step_and_on_a_full_disk(self):
        if TRACE_REFUSAL:
            note_skipped(self, TRACE_REFUSAL)
            self.skipTest(TRACE_REFUSAL)
        for name, hive, logs, ops in CASES:
            with self.subTest(case=name):
                path = self.place(name + " old", hive, logs)
                old = self.ours(path)
                counts = self.counts(path, ops)
                new = self.ours(path)
                self.assertNotEqual(old, new)
                self.assertGreater(counts["fsync"], 0)
                runs = 0
                leftovers = 0
                for call in CALLS:
                    for n in range(1, counts[call] + 1):
                        for fault in ("signal=SIGKILL", "error=ENOSPC"):
                            what = "%s: %s #%d, %s" % (name, call, n, fault)
                            path = self.place("%s %s %d %s" % (name, call, n, fault[:5]), hive, logs)
                            status, out, _ = run(["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                  "inject=%s:%s:when=%d" % (call, fault, n),
                                                  ARGS.edit, path] + ops)
                            if fault.startswith("signal"):
                                self.assertEqual(status, -signal.SIGKILL, what)
                            else:
                                # A call that the program can do without (a
                                # library's) fails, and it still succeeds.
                                self.assertIn(status, (0, 1), what + ": " + out)
                            if status == 0:
                                self.assertEqual(self.ours(path), new, what)
                            leftovers += self.check(path, old, new, hive, what)
                            runs += 1
                self.assertGreater(runs, 10)
                if "written whole" in name:
                    self.assertGreater(leftovers, 0, name)

    def test_a_file_size_limit(self):
        # The write runs into RLIMIT_FSIZE (SIGXFSZ ignored: EFBIG), from a
        # limit below the hive's own size to one above all that it writes.
        for name, hive, logs, ops in CASES:
            with self.subTest(case=name):
                size = os.path.getsize(os.path.join(ARGS.hives, hive))
                path = self.place(name + " old", hive, logs)
                old = self.ours(path)
                self.assertEqual(run([ARGS.edit, path] + ops)[0], 0)
                new = self.ours(path)
                for limit in (4096, size // 2, size, size + 4096, size + 65536, size + (1 << 20)):
                    what = "%s: limit %d" % (name, limit)
                    path = self.place("%s limit %d" % (name, limit), hive, logs)

                    def limited(limit=limit):
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                    status, out, _ = run([ARGS.edit, path] + ops, preexec_fn=limited)
                    self.assertIn(status, (0, 1), what + ": " + out)
                    if status == 0:
                        self.assertEqual(self.ours(path), new, what)
                    else:
                        self.assertRegex(out, r"^E (1016|5|8) ", what)
                    self.check(path, old, new, hive, what)


def note_skipped(test, why):
    """Names a test that did not run, with its reason: on standard error, and
    for scripts/test's summary in the file that VESK_SKIPPED names."""
    note = "%s: %s" % (test.id().replace("__main__", "writer_kill_test", 1), why)
    print("skipped: " + note, file=sys.stderr)
    if os.environ.get("VESK_SKIPPED"):
        with open(os.environ["VESK_SKIPPED"], "a", encoding="utf-8") as f:
            f.write(note + "\n")


def main():
    global ARGS, TRACE_REFUSAL
    parser = argparse.ArgumentParser()
    parser.add_argument("--edit", required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--hives", required=True)
    ARGS, rest = parser.parse_known_args()
    if hivex is None:
        if os.environ.get("CI") == "true":
            print("python3-hivex is missing (scripts/install-deps native)")
            return 1
        print("skipped: no hivex for this Python")
        return 77
    if shutil.which("strace") is None:
        print("strace is missing (scripts/install-deps native)")
        return 1
    status, _, err = run(["strace", "-qq", "-o", "/dev/null", "/bin/true"])
    if status != 0:
        TRACE_REFUSAL = "strace cannot trace here: " + (err.strip().splitlines() or ["?"])[-1]
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
