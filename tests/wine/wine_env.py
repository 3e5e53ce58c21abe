"""Runs the Windows programs of the build under Wine, in the private prefix
that scripts/test-windows creates and serves with one persistent wineserver,
and the Linux vesk beside them for the comparisons."""

import collections
import os
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS_BUILD = os.environ.get("VESK_WINDOWS_BUILD", os.path.join(ROOT, "build-windows"))
NATIVE_BUILD = os.environ.get("VESK_NATIVE_BUILD", os.path.join(ROOT, "build"))

# The locale of every Wine run. Wine takes the ANSI code page from it, and
# converts the Unix arguments through the Unix charset. C.UTF-8 is on every
# Debian machine; under it the ANSI code page is 1252, a single-byte page in
# which each byte from 0x80 to 0xFF is one character and comes back as itself,
# and a UTF-8 argument arrives as its 1252 bytes. (Under plain C, Wine reads
# arguments as ASCII and every byte above 0x7F is lost.)
LOCALE = "C.UTF-8"

# The one key under which the Wine tests work; each test uses a subkey of it.
TEST_KEY = r"HKCU\Software\VeskWineTests"

Result = collections.namedtuple("Result", "status out err")


def environment():
    """The environment of a Wine run: the private prefix, no debug output, no
    Mono or Gecko set-up, the pinned locale and no display."""
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(WINDOWS_BUILD, "wineprefix"))
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL=LOCALE)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def windows_program(name):
    """The path of a program of the Windows build, such as "vesk.exe"."""
    return os.path.join(WINDOWS_BUILD, name)


def wine(program, args, cwd=None):
    """Runs `program` (a path, or a program of the prefix such as "reg") under
    Wine with `args` (texts or bytes), no standard input; returns its Result."""
    done = subprocess.run(["wine", program, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, env=environment(), cwd=cwd, timeout=60)
    return Result(done.returncode, done.stdout, done.stderr)


def vesk_exe(*args, cwd=None):
    return wine(windows_program("vesk.exe"), args, cwd=cwd)


def reg(*args):
    """Wine's own reg.exe: the independent client of the registry."""
    return wine("reg", args)


class NativeVesk:
    """The Linux vesk on a store of its own in a temporary folder."""

    def __init__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="vesk-native-")
        self.store = os.path.join(self._folder.name, "registry.db")
        self.program = os.path.join(NATIVE_BUILD, "vesk")

    def __call__(self, *args):
        env = dict(os.environ, VESK_REGISTRY=self.store, LC_ALL=LOCALE)
        done = subprocess.run([self.program, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=60)
        return Result(done.returncode, done.stdout, done.stderr)

    def close(self):
        self._folder.cleanup()


def delete_test_key(key=TEST_KEY):
    """Removes `key` and everything under it from the prefix's registry, so that
    a test starts from nothing; a key that is not there is no failure."""
    reg("delete", key, "/f")
