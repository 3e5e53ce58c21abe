"""Fresh Wine prefixes of the tests' own, each made once per run by Wine
itself (wineboot) in a private temporary folder, and working copies of them
on which the native programs and Wine take turns.

The native programs come from the native build, VESK_NATIVE_BUILD (build/ by
default): vesk; the end-to-end fixture, which puts any value in place through
the same stand-in; crash_writer, which writes value after value through it;
reg_file_tool, the files' reader and writer alone; wine_lock_holder. The
prefixes are of WINEARCH's architecture, or of both (win32 and win64) when it
is not set: each suite's tests run once for each (for_each_arch).

A working copy has its registry files and the file that names its server
folder copied, and drive_c linked (Wine only reads it here), so that it costs
no time and no room; it gets a wineserver of its own, since a server is found
by the prefix folder's device and inode. The helpers for the lock itself
(the server folder, the lock's holder, the refusal's words, runs whose output
goes through files) are those of reliability/wine_server_lock_test.py."""

import atexit
import collections
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "reliability"))
import wine_server_lock_test as lock_helpers  # noqa: E402

NATIVE_BUILD = os.environ.get("VESK_NATIVE_BUILD", os.path.join(ROOT, "build"))

# The native programs, by the names the tests use, and where the build puts them.
PROGRAMS = {
    "vesk": "vesk",
    "fixture": "tests/e2e/vesk_fixture",
    "writer": "tests/reliability/crash_writer",
    "file_tool": "tests/wine_files/reg_file_tool",
    "holder": "tests/reliability/wine_lock_holder",
}

# The architectures of the prefixes: WINEARCH's, or both.
ARCHES = [os.environ["WINEARCH"]] if os.environ.get("WINEARCH") else ["win32", "win64"]

# Wine's commands that every suite runs.
WINE_COMMANDS = ("wine", "wineserver", "wineboot")

# The files of a prefix that the registry lives in.
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")

Run = collections.namedtuple("Run", "status out err")


def program(name):
    """The path of the native program `name` (a key of PROGRAMS)."""
    return os.path.join(NATIVE_BUILD, PROGRAMS[name])


def missing_programs():
    """The native programs that the build has not made."""
    return [path for path in map(program, PROGRAMS) if not os.access(path, os.X_OK)]


def missing_wine():
    """Wine's commands that are not installed."""
    return [command for command in WINE_COMMANDS if shutil.which(command) is None]


def wine_path(path):
    """The Windows name of a Unix path: through drive Z:, which a new prefix
    maps to the Unix root."""
    return "Z:" + path.replace("/", "\\")


def sections(text):
    """A registry file's key sections by their key line without its time:
    {"Path\\\\To\\\\Key]": the section's text}."""
    found = {}
    for part in text.split("\n\n[")[1:]:
        found[part.split("\n", 1)[0].rsplit(" ", 1)[0]] = part
    return found


class Prefix:
    """A working copy of a fresh prefix, in the run's folder, with the
    environment in which Wine and the native programs use it."""

    def __init__(self, path, tmp, arch):
        self.path, self.arch = path, arch
        self.env = lock_helpers.wine_environment(path, tmp)
        self.env["WINEARCH"] = arch
        # The native programs choose the prefix engine only without this.
        self.env.pop("VESK_REGISTRY", None)

    def native(self, name, *args, timeout=60):
        """Runs the native program `name` on this prefix with `args` (texts
        or bytes); returns its Run."""
        return self.native_in(self.env, name, *args, timeout=timeout)

    @staticmethod
    def native_in(env, name, *args, timeout=60):
        """Runs the native program `name` with `args` in the environment `env`
        (this prefix's with a change); returns its Run."""
        done = subprocess.run([program(name), *args], stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=timeout, check=False)
        return Run(done.returncode, done.stdout, done.stderr)

    def vesk(self, *args):
        return self.native("vesk", *args)

    def fixture(self, *args):
        return self.native("fixture", *args)

    def wine(self, *args, timeout=120):
        """Runs `wine ARGS` in this prefix; returns its Run."""
        done = lock_helpers.run(["wine", *args], self.env, timeout=timeout)
        return Run(done.returncode, done.stdout, done.stderr)

    def reg(self, *args):
        """Wine's own reg.exe."""
        return self.wine("reg", *args)

    def stop(self):
        """Stops this prefix's wineserver, which saves the files, and waits
        for its end."""
        lock_helpers.stop_server(self.env)

    @contextlib.contextmanager
    def served(self):
        """A wineserver kept for the block (wineserver -p), so that each Wine
        run in it starts fast; stopped, and the files saved, at its end."""
        started = lock_helpers.run(["wineserver", "-p"], self.env)
        if started.returncode != 0:
            raise RuntimeError("wineserver -p failed: %r" % started.stderr)
        try:
            yield
        finally:
            self.stop()

    def file(self, name):
        """The path of the prefix's file `name`."""
        return os.path.join(self.path, name)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def snapshot(self):
        """What is in the prefix folder: each entry's kind, and for a file its
        bytes, inode and time of change; for comparing before and after."""
        state = {}
        for name in sorted(os.listdir(self.path)):
            info = os.lstat(self.file(name))
            if os.path.isfile(self.file(name)) and not os.path.islink(self.file(name)):
                state[name] = ("file", self.read(name), info.st_ino, info.st_mtime_ns)
            else:
                state[name] = (oct(info.st_mode), None)
        return state

    def close(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)


class PrefixSession:
    """The run's temporary folder: a private TMPDIR for Wine, the fresh
    prefixes (one per architecture, made on first use) and their copies."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-prefix-tests-")
        self.tmp = os.path.join(self.folder, "tmp")
        os.mkdir(self.tmp, 0o700)
        self.fresh = {}
        self.copies = []
        atexit.register(self.close)

    def fresh_prefix(self, arch):
        """The fresh prefix of `arch`, made by wineboot on first use."""
        if arch not in self.fresh:
            path = os.path.join(self.folder, "fresh-" + arch)
            prefix = Prefix(path, self.tmp, arch)
            booted = lock_helpers.run(["wineboot", "--init"], prefix.env, timeout=600)
            # What Wine's first start sets going (the menu builder, the
            # explorer) ends by itself, the keys it makes saved, as in a user's
            # prefix; then the server ends.
            lock_helpers.run(["wineserver", "-w"], prefix.env, timeout=600)
            if booted.returncode != 0 or not os.path.exists(prefix.file("system.reg")):
                raise RuntimeError("wineboot failed in %s: %r" % (path, booted.stderr[-2000:]))
            self.fresh[arch] = prefix
        return self.fresh[arch]

    def copy(self, arch, source=None):
        """A new working copy of `source` (a Prefix, whose server is not
        running), by default of the fresh prefix of `arch`."""
        source = source or self.fresh_prefix(arch)
        path = os.path.join(self.folder, "copy-%d-%s" % (len(self.copies) + 1, arch))
        os.mkdir(path, 0o755)
        names = [name for name in os.listdir(source.path) if name != "drive_c"]
        subprocess.run(["cp", "-a", *[source.file(name) for name in names], path], check=True)
        subprocess.run(["cp", "-al", source.file("drive_c"), path], check=True)
        self.copies.append(Prefix(path, self.tmp, arch))
        return self.copies[-1]

    def close(self):
        for prefix in list(self.fresh.values()) + self.copies:
            if os.path.isdir(prefix.path):
                prefix.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


_SESSION = None


def session():
    """The run's one PrefixSession."""
    global _SESSION
    if _SESSION is None:
        _SESSION = PrefixSession()
    return _SESSION


class PrefixTest(unittest.TestCase):
    """A test on working copies of a fresh prefix of the class's ARCH."""

    ARCH = None

    def copy(self, source=None):
        """A new working copy of `source` (by default of the fresh prefix),
        removed (its server stopped) after the test."""
        prefix = session().copy(self.ARCH, source)
        self.addCleanup(prefix.close)
        return prefix

    def assertRan(self, run, out=None):
        """Asserts that `run` succeeded quietly, with `out` on standard output
        when that is given."""
        self.assertEqual((0, b""), (run.status, run.err), run)
        if out is not None:
            self.assertEqual(out, run.out, run)


def for_each_arch(*classes):
    """The test classes (subclasses of PrefixTest, not TestCases themselves
    until then) made once for each architecture in ARCHES, by name, for a
    module's globals()."""
    made = {}
    for cls in classes:
        for arch in ARCHES:
            name = "%s_%s" % (cls.__name__, arch)
            made[name] = type(name, (cls, PrefixTest),
                              {"ARCH": arch, "__module__": cls.__module__})
    return made
