#!/usr/bin/env python3
"""Writes upper_case_table.h: the upper case of every UTF-16 unit as the
registry of a Windows hive compares key and value names, as ranges.

Windows compares names unit by unit after mapping each one to its upper case
with its own table (RtlUpcaseUnicodeChar). That table is the simple upper-case
mapping of Unicode for the BMP: a unit maps to its upper case where that is
one unit of the BMP (so "ß", whose upper case is "SS", stays itself), title-case
letters (U+01C5) map to their upper case, and surrogates never change. This is
generated from Python's own Unicode data, which may be newer than the table of
the Windows that wrote a hive: the two differ only for letters that Unicode
added since.

The table holds (first, last, step, delta) ranges: every step-th unit from
first to last maps to itself plus delta.

Usage: make_upper_case_table.py > upper_case_table.h
"""

import os
import sys

# case_table.py, in the folder above this script's, packs the mapping into
# ranges and writes the header.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import case_table  # noqa: E402


def registry_upper(unit):
    """The upper case of a unit as the registry compares names."""
    if 0xD800 <= unit <= 0xDFFF:
        return unit
    mapped = chr(unit).upper()
    if len(mapped) != 1 or ord(mapped) > 0xFFFF:
        return unit
    return ord(mapped)


def main():
    case_table.write_header(sys.stdout, registry_upper, generator="make_upper_case_table.py",
                            about="The upper case of UTF-16 units as a hive's names are compared.",
                            array="kUpperCaseRanges", verb="map")


if __name__ == "__main__":
    main()
