"""A private Wine prefix for the benchmarks, made afresh in the build tree and
served by one persistent wineserver for the whole run, which makes each later
start of a program about 0.1 s. `wineserver -k` with the same WINEPREFIX stops
only that server."""

import os
import shutil
import subprocess

# What every Wine process of the run sees: no debug output, no Mono or Gecko
# set-up, a pinned locale (Wine takes the ANSI code page from it).
SETTINGS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8"}


class WinePrefix:
    """A context that creates the prefix at `folder` on entry and stops its
    server on exit. `env` is what a Wine command of the prefix needs."""

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(SETTINGS, WINEPREFIX=folder)

    def _run(self, *args, log=None):
        env = dict(os.environ, **self.env)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        subprocess.run(list(args), env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL)

    def _stop(self):
        for flag in ("-k", "-w"):
            try:
                self._run("wineserver", flag)
            except subprocess.CalledProcessError:
                pass  # no server of this prefix is running

    def __enter__(self):
        if os.path.isdir(self.folder):
            self._stop()  # a server left by an interrupted run
            shutil.rmtree(self.folder)
        os.makedirs(self.folder)
        self._run("wineserver", "-p")
        with open(self.folder + ".log", "w") as log:
            self._run("wineboot", "--init", log=log)
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    def import_reg(self, path):
        """Imports the .reg file at `path` with Wine's own reg.exe."""
        self._run("wine", "reg", "import", path)
