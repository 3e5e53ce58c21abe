"""The program's version as a build generated it, in generated/version.h of
its build tree, written as the banner shows it: the four numbers, each after
a comma and a space ("1, 0, 0, 2")."""

import re

PARTS = ("MAJOR", "MINOR", "PATCH", "TWEAK")


def version_text(header):
    """The banner's text of the version in the generated header at `header`."""
    with open(header, encoding="ascii") as f:
        text = f.read()
    numbers = []
    for part in PARTS:
        found = re.search(r"^#define VESK_VERSION_%s (\d+)$" % part, text, re.MULTILINE)
        if not found:
            raise ValueError("%s defines no VESK_VERSION_%s" % (header, part))
        numbers.append(found.group(1))
    return ", ".join(numbers)
