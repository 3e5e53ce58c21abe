"""What the end-to-end target for the native vesk on the hive files of an
offline Windows installation (run_e2e.HiveTarget) runs on: a volume that the
tests make (tests/offline_windows) with one profile, HKEY_CURRENT_USER,
chosen by VESK_WINDOWS. The fixture works on it through vesk's own stand-in,
as on every other native target."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "offline_windows"))
from installation import Installation  # noqa: E402


class HiveVolume:
    """A volume of one profile in `folder`."""

    def __init__(self, folder):
        self.volume = Installation(os.path.join(folder, "volume"))

    def environment(self, base):
        """`base` (a dict) made to choose the volume and nothing else."""
        env = dict(base)
        for variable in ("VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS_USER"):
            env.pop(variable, None)
        env["VESK_WINDOWS"] = self.volume.root
        return env
