#!/usr/bin/env python3
"""Runs the suites of this folder that share their prefixes (prefix_session),
the native vesk and Wine taking turns on prefixes that the run makes with
Wine, in one process, so that each fresh prefix is made once; then names each test that it skipped (on standard error,
and for scripts/test's summary in the file that VESK_SKIPPED names).

    run_prefix_tests.py [TEST...]    (peers_test, or peers_test.PeersCases_win64, ...)

scripts/test-windows runs it in its win32 and win64 lanes, with WINEARCH set
to the lane's; without WINEARCH both architectures are tested. Exit status 0
when every test passed, 1 otherwise; 77 (skipped) where Wine is not installed,
but under CI=true that fails (scripts/install-deps windows installs it); 2 when
the native build lacks a program that the suites run."""

import os
import sys
import time
import unittest

import prefix_session
from store_session import note_skipped  # tests/reliability, on the path by prefix_session


# Suites of this folder that make prefixes of their own, both architectures at
# once, and have a run of their own (scripts/test-windows's files job).
OWN_RUNS = {"reader_writer_test"}


class TimedResult(unittest.TextTestResult):
    """Says how long each test took, after its verdict."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln("    (%.1f s)" % (time.monotonic() - self.started))


class WholeRun:
    """Names the whole run where it is skipped."""

    @staticmethod
    def id():
        return "run_prefix_tests"


def main():
    missing = prefix_session.missing_wine()
    if missing:
        why = "Wine is not installed (no %s; scripts/install-deps windows installs it)" % (
            ", ".join(missing))
        if os.environ.get("CI") == "true":
            print("run_prefix_tests: FAILED: %s, and under CI=true no test is left out" % why,
                  file=sys.stderr)
            return 1
        note_skipped([(WholeRun(), why)])
        return 77
    absent = prefix_session.missing_programs()
    if absent:
        print("run_prefix_tests: the native build lacks %s (cmake --build %s)" %
              (", ".join(absent), prefix_session.NATIVE_BUILD), file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    names = [arg for arg in sys.argv[1:] if not arg.startswith("-")] or [
        name[:-len(".py")] for name in sorted(os.listdir(here))
        if name.endswith("_test.py") and name[:-len(".py")] not in OWN_RUNS]
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult).run(suite)
    note_skipped(result.skipped)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
