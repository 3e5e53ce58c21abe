#!/usr/bin/env python3
"""Writes lower_case_table.h: the lower case of every UTF-16 unit as Wine's
registry folds key and value names, as ranges.

Wine compares names unit by unit after mapping each unit of the BMP to its
simple lower case, but only where that mapping goes both ways: a unit U maps
to L = lower(U) only when upper(L) is U again. So title-case letters (U+01C5
Dz with caron), and the letters that share a lower case with another upper
case (U+0130, U+03F4, U+1E9E, the Ohm, Kelvin and Angstrom signs) stay as
they are. Surrogates and everything outside the BMP are never folded. This was
measured against Wine 8 by loading a key with a subkey named after each of the
65,534 units (tests/wine_files/round_trip_test.py repeats that check).

The simple case mappings come from Python's own Unicode data: a character's
upper (or, failing that, title) case where that is one character. The table
holds (first, last, step, delta) ranges: every step-th unit from first to
last maps to itself plus delta.

Usage: make_lower_case_table.py > lower_case_table.h
"""

import os
import sys

# case_table.py, in the folder above this script's, packs the mapping into
# ranges and writes the header.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import case_table  # noqa: E402


def simple_upper(unit):
    """The simple upper case of a BMP unit, or the unit itself."""
    for mapped in (chr(unit).upper(), chr(unit).title()):
        if len(mapped) == 1:
            return ord(mapped)
    return unit


def registry_lower(unit):
    """The lower case of a unit as Wine's registry folds names."""
    if 0xD800 <= unit <= 0xDFFF:
        return unit
    mapped = chr(unit).lower()
    lower = ord(mapped) if len(mapped) == 1 else unit
    return lower if simple_upper(lower) == unit else unit


def main():
    case_table.write_header(sys.stdout, registry_lower, generator="make_lower_case_table.py",
                            about="The lower case of UTF-16 units as Wine's registry folds names.",
                            array="kLowerCaseRanges", verb="fold")


if __name__ == "__main__":
    main()
