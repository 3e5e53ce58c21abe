#!/usr/bin/env python3
"""The table of call edges on the hive engine: a Windows volume made for the
run, the table's scratch tree written into its user's NTUSER.DAT with hivex
(as `call_edges --tree` prints it, text converted to UTF-16 as the stand-in
converts what the 8-bit functions write), then `call_edges --reads`, which
runs every row that only reads. The rows that write are left out until vesk
writes hive files; the program says how many.

Usage: call_edges_on_hives.py --call-edges PATH"""

import argparse
import os
import subprocess
import sys
import tempfile

from installation import Hive, Installation

TEXT_TYPES = (1, 2, 7)  # REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def write_tree(hive_path, lines):
    """Writes the tree that `lines` (call_edges --tree) describe into the hive."""
    hive = Hive(hive_path)
    for line in lines:
        fields = line.split(" ")
        if len(fields) == 1:
            hive.mkkey(fields[0])
            continue
        key, name, type_code, data = fields[0], unhex(fields[1]), int(fields[2]), unhex(fields[3])
        if type_code in TEXT_TYPES:
            data = data.decode("utf-8").encode("utf-16-le")
        hive.put(key, name.decode("utf-8"), type_code, data)
    hive.commit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--call-edges", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vesk-edges-") as folder:
        volume = Installation(os.path.join(folder, "volume"))
        env = dict(os.environ)
        for variable in ("VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS_USER"):
            env.pop(variable, None)
        env["VESK_WINDOWS"] = volume.root
        tree = subprocess.run([options.call_edges, "--tree"], capture_output=True, check=True,
                              text=True).stdout.splitlines()
        write_tree(volume.ntuser("tester"), tree)
        done = subprocess.run([options.call_edges, "--reads"], env=env, check=False)
        return done.returncode


if __name__ == "__main__":
    sys.exit(main())
