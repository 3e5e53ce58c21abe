"""Runs the Windows programs of one build under Wine, in the private prefix
that scripts/test-windows creates and serves with one persistent wineserver,
and the Linux vesk beside them for the comparisons.

VESK_WINDOWS_BUILD is the build tree whose programs run, VESK_PROGRAM the
program under test in it: vesk.exe from the 32-bit tree, or vesk64.exe from
the 64-bit one, each with the fixture and banner variants of its own tree."""

import collections
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS_BUILD = os.environ.get("VESK_WINDOWS_BUILD", os.path.join(ROOT, "build-windows"))
NATIVE_BUILD = os.environ.get("VESK_NATIVE_BUILD", os.path.join(ROOT, "build"))
PROGRAM = os.environ.get("VESK_PROGRAM", "vesk.exe")

# The end-to-end target's choice of Wine loader for a program.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from wine_target import run_under_wine  # noqa: E402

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


def environment(extra=None):
    """The environment of a Wine run: the private prefix, no debug output, no
    Mono or Gecko set-up, the pinned locale and no display; then `extra`
    (a dict, such as another locale) over that."""
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(WINDOWS_BUILD, "wineprefix"))
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL=LOCALE)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra or {})
    return env


def windows_program(name):
    """The path of a program of the Windows build, such as "vesk.exe"."""
    return os.path.join(WINDOWS_BUILD, name)


def wine_path(path):
    """The Windows name of a Unix path: through drive Z:, which a new prefix
    maps to the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(program, args, cwd=None, env=None):
    """Runs `program` (a path, or a program of the prefix such as "reg") under
    Wine with `args` (texts or bytes), no standard input, and `env` over the
    usual environment; returns its Result."""
    done = run_under_wine(program, args, stdin=subprocess.DEVNULL, capture_output=True,
                          env=environment(env), cwd=cwd, timeout=60)
    return Result(done.returncode, done.stdout, done.stderr)


def vesk_exe(*args, cwd=None, env=None):
    """The program under test, VESK_PROGRAM, with `args`."""
    return wine(windows_program(PROGRAM), args, cwd=cwd, env=env)


def reg(*args):
    """Wine's own reg.exe: the independent client of the registry. Started by
    name from the wine command, it is the 32-bit one in a 64-bit prefix too;
    what it sees there of HKLM\\Software is the 32-bit view, unless told
    otherwise with /reg:64."""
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
