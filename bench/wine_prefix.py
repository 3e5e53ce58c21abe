"""A private Wine prefix for the benchmarks, made afresh in the build tree and
served by one persistent wineserver for the whole run, which makes each later
start of a program about 0.1 s. `wineserver -k` with the same WINEPREFIX stops
only that server."""

import os
import shutil
import subprocess

# What every Wine process of the run sees: no debug output, no Mono or Gecko
# set-up, a pinned locale (Wine takes the ANSI code page from it), and a 64-bit
# prefix, which is what a new prefix is wherever Wine has its 64-bit half.
SETTINGS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8",
            "WINEARCH": "win64"}

# What the copies for a native vesk hold: the registry files, and the file in
# which Debian's Wine names the folder that holds its servers' folders (copied
# with its mode, 0400, as Wine made it), so that vesk finds it rather than
# making one for each copy. Each copy still gets a server folder of its own.
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg", "wineserver")


def copy_registry(source, folder):
    """Makes `folder` afresh, holding a copy of the registry files of the
    prefix at `source`: a prefix of its own for the native vesk, on another
    inode, so another wineserver folder and lock than the source's."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder, mode=0o755)
    for name in REGISTRY_FILES:
        path = os.path.join(source, name)
        if os.path.exists(path):
            shutil.copy2(path, os.path.join(folder, name))


def section_count(path):
    """How many sections (key lines) the registry file at `path` holds."""
    with open(path, "rb") as text:
        return sum(1 for line in text if line.startswith(b"["))


class WinePrefix:
    """A context that creates the prefix at `folder` on entry and stops its
    server on exit. `env` is what a Wine command of the prefix needs. Each
    folder of `copies` gets the registry files of the fresh prefix
    (copy_registry) before any program of the run changes them."""

    def __init__(self, folder, copies=()):
        self.folder = folder
        self.copies = list(copies)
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
        with open(self.folder + ".log", "w") as log:
            self._run("wineboot", "--init", log=log)
        # The boot's own server saves the files when it ends, a few seconds
        # after its last program; only then are they whole on the disk.
        self._run("wineserver", "-w")
        with open(os.path.join(self.folder, "system.reg"), "rb") as text:
            if b"#arch=win64" not in text.read(4096):
                raise SystemExit(f"{self.folder} is not a 64-bit prefix")
        for folder in self.copies:
            copy_registry(self.folder, folder)
        self._run("wineserver", "-p")
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    def import_reg(self, path):
        """Imports the .reg file at `path` with Wine's own reg.exe."""
        self._run("wine", "reg", "import", path)
