"""A registry store of its own in a temporary folder, and runs of the real
vesk program (and of helper programs) on it.

The reliability tests take the programs from the command line:
    TEST.py --vesk PATH [--writer PATH] [unittest arguments]
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = argparse.Namespace(vesk=None, writer=None)


class Run:
    """What one run of a program gave: standard output and error (bytes) and
    the exit status (negative: the signal that ended it)."""

    def __init__(self, argv, out, err, status):
        self.argv, self.out, self.err, self.status = argv, out, err, status

    def __repr__(self):
        return "run %r: status %d, out %r, err %r" % (self.argv, self.status, self.out[:300],
                                                      self.err[:300])


class StoreSession:
    """A temporary folder (mode 0755, so another user may look in) holding
    the store registry.db, and the environment that points vesk at it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-reliability-")
        os.chmod(self.folder, 0o755)
        self.path = os.path.join(self.folder, "registry.db")
        self.env = dict(os.environ)
        self.env.pop("XDG_DATA_HOME", None)
        self.env["HOME"] = self.folder
        self.env["VESK_REGISTRY"] = self.path

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *args, program=None, user=None, timeout=60, pass_fds=()):
        """Runs vesk (or `program`) with `args` on this store, as root or, with
        `user` (a uid), as that user with its group and no other groups; with
        the descriptors `pass_fds` of this process open in it as they are."""
        argv = [program or PROGRAMS.vesk] + list(args)
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                    "--"] + argv
        done = subprocess.run(argv, capture_output=True, env=self.env, timeout=timeout,
                              check=False, pass_fds=pass_fds)
        return Run(args, done.stdout, done.stderr, done.returncode)

    def integrity(self):
        """SQLite's own check of the store file: "ok" when it is sound."""
        db = sqlite3.connect(self.path)
        try:
            return "\n".join(row[0] for row in db.execute("PRAGMA integrity_check"))
        finally:
            db.close()


def parse_listing(out, encoding="latin-1"):
    """Splits vesk's listing of a key (bytes in `encoding`) into its subkey
    names and its values, as (name, text form) pairs in the order listed.
    Names and data of the tests hold no line break and no " = "."""
    subkeys, values = [], []
    for line in out.decode(encoding).split("\n")[:-1]:
        if " = " in line:
            name, text = line.split(" = ", 1)
            values.append((name, text))
        else:
            assert line.endswith("\\"), "not a listing line: %r" % line
            subkeys.append(line[:-1])
    return subkeys, values


def note_skipped(skipped):
    """Names each test that did not run, (test, reason) pairs, with its reason:
    on standard error, and for scripts/test's summary in the file that
    VESK_SKIPPED names when it is set."""
    module = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    notes = ["%s: %s" % (test.id().replace("__main__", module, 1), why) for test, why in skipped]
    for note in notes:
        print("skipped: " + note, file=sys.stderr)
    if notes and os.environ.get("VESK_SKIPPED"):
        with open(os.environ["VESK_SKIPPED"], "a", encoding="utf-8") as f:
            f.write("".join(note + "\n" for note in notes))


def main():
    """Reads the program paths, then runs the tests of the calling module and
    names those that it skipped."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--vesk", required=True)
    parser.add_argument("--writer")
    known, rest = parser.parse_known_args()
    PROGRAMS.vesk = os.path.abspath(known.vesk)
    PROGRAMS.writer = known.writer and os.path.abspath(known.writer)
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    note_skipped(result.skipped)
    sys.exit(0 if result.wasSuccessful() else 1)
