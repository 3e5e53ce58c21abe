#!/usr/bin/env python3
"""The table of call edges on the hive engine: every row, on a Windows volume
made for the run, chosen by VESK_WINDOWS, the scratch tree in its user's
NTUSER.DAT (HKEY_CURRENT_USER), made and wiped through vesk's stand-in by
the table itself.

Usage: call_edges_on_hives.py --call-edges PATH"""

import argparse
import os
import subprocess
import sys
import tempfile

from installation import Installation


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
        return subprocess.run([options.call_edges], env=env, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
