#!/usr/bin/env python3
"""Runs the end-to-end case table (cases.py) against a built vesk.

A Target is the seam between the table and a build: it runs the program and
the fixture, each with its arguments, and hands back standard output, standard
error and the exit status. NativeTarget runs the Linux build on a fresh
temporary store, PrefixTarget on a fresh copy of a Wine prefix's registry,
HiveTarget on a Windows volume made for the run.
Another build plugs in as another Target, registered in TARGETS, with no
change to the table or to the loop below.

Usage: run_e2e.py [--target native|prefix|hive|wine] --vesk PATH --fixture PATH
                  --version-header PATH [CASE ...]
Prints one line per failure with what differed, one per case that the target
cannot run and why, and closes with "N passed, M failed"; the exit status is
1 when any case failed.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from build_version import version_text
from cases import CASES, MISSING, Error
from hive_target import HiveVolume
from prefix_copy import copy_registry, prefix_environment
from wine_target import WineTarget

SCRATCH_PARENT = "HKCU\\Software\\VeskTest"


class Target:
    """One build of vesk and its fixture, as the table sees them."""

    name = "target"

    def run(self, argv, stdin=None, stdout_to="capture"):
        """Runs vesk with `argv` (texts), `stdin` (bytes or None) and standard
        output captured, or sent into a closed pipe ("closed-pipe") or into a
        full device ("full"). Returns (stdout bytes, stderr bytes, status)."""
        raise NotImplementedError

    def fixture(self, argv):
        """Runs the fixture with `argv`; returns (stdout, stderr, status)."""
        raise NotImplementedError

    def close(self):
        """Releases what the target holds (its store, its processes)."""


class NativeTarget(Target):
    """The Linux build, on a store of its own in a fresh temporary folder."""

    name = "native"

    def __init__(self, vesk, fixture):
        self.vesk = os.path.abspath(vesk)
        self.fixture_program = os.path.abspath(fixture)
        self.folder = tempfile.TemporaryDirectory(prefix="vesk-e2e-")
        self.env = dict(os.environ)
        self.env.pop("XDG_DATA_HOME", None)
        self.env["HOME"] = self.folder.name
        self.env["VESK_REGISTRY"] = os.path.join(self.folder.name, "registry.db")

    def _spawn(self, program, argv, stdin, stdout_to):
        if stdout_to == "capture":
            done = subprocess.run([program] + argv, input=stdin, capture_output=True,
                                  env=self.env, check=False)
            return done.stdout, done.stderr, done.returncode
        if stdout_to == "closed-pipe":
            reader, writer = os.pipe()
            os.close(reader)
            try:
                # restore_signals (the default) gives the child SIGPIPE's default
                # action back, so only vesk's own handling keeps it alive.
                done = subprocess.run([program] + argv, input=stdin, stdout=writer,
                                      stderr=subprocess.PIPE, env=self.env, check=False)
            finally:
                os.close(writer)
            return b"", done.stderr, done.returncode
        if stdout_to == "full":
            with open("/dev/full", "wb") as full:
                done = subprocess.run([program] + argv, input=stdin, stdout=full,
                                      stderr=subprocess.PIPE, env=self.env, check=False)
            return b"", done.stderr, done.returncode
        raise ValueError("unknown stdout_to: %r" % stdout_to)

    def run(self, argv, stdin=None, stdout_to="capture"):
        return self._spawn(self.vesk, argv, stdin, stdout_to)

    def fixture(self, argv):
        return self._spawn(self.fixture_program, argv, None, "capture")

    def close(self):
        self.folder.cleanup()


class PrefixTarget(NativeTarget):
    """The Linux build on a Wine prefix: a fresh copy of the registry files of
    the prefix that WINEPREFIX names (one that Wine made and no wineserver
    serves), chosen by WINEPREFIX with VESK_REGISTRY unset. The fixture links
    the same stand-in, so it works on the copy too."""

    name = "prefix"

    def __init__(self, vesk, fixture):
        super().__init__(vesk, fixture)
        source = os.environ.get("WINEPREFIX")
        if not source:
            raise SystemExit("PrefixTarget: set WINEPREFIX to a prefix that Wine made")
        prefix = copy_registry(source, os.path.join(self.folder.name, "prefix"))
        self.env = prefix_environment(self.env, prefix, self.folder.name)


class HiveTarget(NativeTarget):
    """The Linux build on the hive files of an offline Windows installation
    that the target makes (hive_target.HiveVolume), chosen by VESK_WINDOWS."""

    name = "hive"

    def __init__(self, vesk, fixture):
        super().__init__(vesk, fixture)
        self.volume = HiveVolume(self.folder.name)
        self.env = self.volume.environment(self.env)


TARGETS = {"native": NativeTarget, "prefix": PrefixTarget, "hive": HiveTarget,
           "wine": WineTarget}


def hex_or_dash(data):
    return data.hex() if data else "-"


def state_lines(state):
    """The fixture's dump of an expected state: sorted lines of hex."""
    if state == MISSING:
        return [b"missing"]
    lines = []
    for entry in state:
        if entry[0] == "key":
            lines.append("key %s" % hex_or_dash(entry[1].encode()))
        else:
            _, path, name, type_code, data = entry
            lines.append("value %s %s %d %s" % (hex_or_dash(path.encode()), hex_or_dash(name),
                                                type_code, hex_or_dash(data)))
    return sorted(line.encode() for line in lines)


class CaseFailure(Exception):
    pass


class Runner:
    """Runs cases against one target, each inside its own scratch key;
    `version` is the build's version as the banner shows it."""

    def __init__(self, target, version):
        self.target = target
        self.version = version

    def fixture(self, *argv):
        out, err, status = self.target.fixture(list(argv))
        if status != 0:
            raise CaseFailure("fixture %s failed (%d): %r" % (" ".join(argv[:2]), status, err))
        return out

    def dump(self, scratch):
        return self.fixture("dump", scratch).splitlines()

    def set_up(self, case, scratch):
        self.fixture("wipe", scratch)
        if case.get("root", True):
            self.fixture("mkkey", scratch)
        for step in case.get("setup", []):
            where = scratch + ("\\" + step[1] if step[1] else "")
            if step[0] == "mkkey":
                self.fixture("mkkey", where)
            else:
                _, _, name, type_code, data = step
                self.fixture("put", where, hex_or_dash(name), str(type_code), hex_or_dash(data))

    def run_case(self, case):
        """Returns a list of what differed; empty when the case passed."""
        changed = case.get("otherwise", {}).get(self.target.name, {})
        case = dict(case, **{field: v for field, v in changed.items() if field != "why"})
        scratch = case.get("key", SCRATCH_PARENT + "\\" + case["name"])
        path = scratch.split("\\", 1)[1]
        argv = [arg.replace("{key}", scratch).replace("{path}", path) for arg in case["argv"]]
        problems = []
        try:
            self.set_up(case, scratch)
            before = self.dump(scratch)
            stdout_to = case.get("stdout_to", "capture")
            out, err, status = self.target.run(argv, case.get("stdin"), stdout_to)
            after = self.dump(scratch)
        except CaseFailure as failure:
            return [str(failure)]
        finally:
            try:
                self.fixture("wipe", scratch)
            except CaseFailure as failure:
                problems.append(str(failure))

        expected_out = case.get("stdout", b"").replace(b"{version}", self.version.encode())
        if stdout_to == "capture" and out != expected_out:
            problems.append("stdout %r, expected %r" % (out, expected_out))
        expected_err = case.get("stderr", b"")
        if isinstance(expected_err, Error):
            if not expected_err.matches(err):
                problems.append("stderr %r, expected %r" % (err, expected_err))
        elif err != expected_err:
            problems.append("stderr %r, expected %r" % (err, expected_err))
        expected_status = case.get("status", 0)
        if status != expected_status:
            problems.append("status %d, expected %d" % (status, expected_status))
        state = case.get("state")
        expected_state = before if state is None else state_lines(state)
        if after != expected_state:
            problems.append("state %r, expected %r" % (after, expected_state))
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", default="native", choices=sorted(TARGETS))
    parser.add_argument("--vesk", required=True, help="the vesk program to test")
    parser.add_argument("--fixture", required=True, help="the vesk_fixture of the same build")
    parser.add_argument("--version-header", required=True,
                        help="generated/version.h of the same build")
    parser.add_argument("cases", nargs="*", help="names of the cases to run (default: all)")
    options = parser.parse_args()

    names = [case["name"] for case in CASES]
    if len(set(names)) != len(names):
        sys.exit("case names must be unique")
    unknown = set(options.cases) - set(names)
    if unknown:
        sys.exit("no such case: %s" % ", ".join(sorted(unknown)))
    chosen = [case for case in CASES if not options.cases or case["name"] in options.cases]

    version = version_text(options.version_header)
    target = TARGETS[options.target](options.vesk, options.fixture)
    passed = failed = 0
    try:
        runner = Runner(target, version)
        for case in chosen:
            problems = runner.run_case(case)
            if problems:
                failed += 1
                for problem in problems:
                    print("FAIL %s: %s" % (case["name"], problem))
            else:
                passed += 1
    finally:
        target.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
