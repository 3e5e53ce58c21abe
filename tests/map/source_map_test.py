#!/usr/bin/env python3
"""Checks the map from source files to their tests, tests/README.md, against
the tree: every C or C++ source file under src/ has a row, every file that a
row names is there, and every test case that a row names is in the file it
is named after.

A row's first cell names source files, each in backquotes, relative to the
folder that the table's heading names in backquotes (src/ where it names
none); a name may be a pattern such as `platform/windows/*.cpp`. Its second
cell names the tests, relative to tests/: each name in backquotes that holds
a slash must be there. A name in backquotes of the form `Suite.Case` names a
test case of the last test file named before it: a GoogleTest case
(TEST(Suite, Case), TEST_F or TEST_P) in a C++ file, or a method of the
unittest class Suite in a Python file, which that file must define.

Usage: source_map_test.py ROOT
Prints one line for each problem; the exit status is 1 when there is any.
"""

import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".c")
QUOTED = re.compile(r"`([^`]+)`")
TEST_CASE = re.compile(r"^([A-Z]\w*)\.([A-Za-z_]\w*)$")


def source_files(root):
    """The C and C++ source files below src/, as paths from the root."""
    found = set()
    for folder, _, names in os.walk(os.path.join(root, "src")):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def rows(readme):
    """The map's rows: (line number, the folder of the table's heading, the
    names in the first cell, the names in the second)."""
    folder = "src/"
    with open(readme, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#"):
                named = [name for name in QUOTED.findall(line) if name.startswith("src/")]
                folder = named[0] if named else "src/"
            elif line.startswith("|"):
                cells = line.strip().strip("|").split("|")
                if len(cells) >= 2 and QUOTED.search(cells[0]):
                    yield number, folder, QUOTED.findall(cells[0]), QUOTED.findall(cells[1])


def defines_case(path, suite, case):
    """Whether the test file at `path` defines the test case `suite`.`case`."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if path.endswith(".py"):
        body = re.search(r"^class %s\b.*?(?=^\S|\Z)" % re.escape(suite), text, re.M | re.S)
        return body is not None and re.search(
            r"^\s+def %s\(" % re.escape(case), body.group(0), re.M) is not None
    return re.search(r"\bTEST(_F|_P)?\(\s*%s\s*,\s*%s\s*\)" % (re.escape(suite), re.escape(case)),
                     text) is not None


def case_problems(root, number, tests):
    """What is wrong with the test cases that one row's tests name."""
    found = []
    current = None
    for name in tests:
        if "/" in name:
            current = os.path.join(root, "tests", name)
            continue
        named = TEST_CASE.match(name)
        if named is None:
            continue
        if current is None or not os.path.isfile(current):
            found.append("tests/README.md:%d names the test case %s after no test file"
                         % (number, name))
        elif not defines_case(current, *named.groups()):
            found.append("tests/README.md:%d names the test case %s, which tests/%s does not define"
                         % (number, name, os.path.relpath(current, os.path.join(root, "tests"))))
    return found


def problems(root):
    """What the map gets wrong, one text for each."""
    readme = os.path.join(root, "tests", "README.md")
    sources = source_files(root)
    covered = set()
    found = []
    for number, folder, names, tests in rows(readme):
        for name in names:
            path = os.path.normpath(os.path.join(folder, name))
            matched = fnmatch.filter(sources, path)
            if not matched:
                found.append("tests/README.md:%d names %s, which is not there" % (number, path))
            covered.update(matched)
        for test in tests:
            if "/" in test and not os.path.exists(os.path.join(root, "tests", test)):
                found.append("tests/README.md:%d names the test tests/%s, which is not there"
                             % (number, test))
        found.extend(case_problems(root, number, tests))
    for path in sorted(sources - covered):
        found.append("%s has no row in tests/README.md" % path)
    return found


def main():
    found = problems(sys.argv[1])
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
