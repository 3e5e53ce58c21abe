"""Runs the Windows programs of one build under Wine, in the private prefix
that scripts/test-windows creates and serves with one persistent wineserver,
and the Linux vesk beside them for the comparisons.

VESK_WINDOWS_BUILD is the build tree whose programs run, VESK_PROGRAM the
program under test in it: vesk.exe from the 32-bit tree, or vesk64.exe from
the 64-bit one, each with the fixture and banner variants of its own tree.
The native vesk runs on a store of its own, or on a copy of the prefix's
registry that Wine saved a moment before (save_registry)."""

import collections
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS_BUILD = os.environ.get("VESK_WINDOWS_BUILD", os.path.join(ROOT, "build-windows"))
NATIVE_BUILD = os.environ.get("VESK_NATIVE_BUILD", os.path.join(ROOT, "build"))
PROGRAM = os.environ.get("VESK_PROGRAM", "vesk.exe")

# The end-to-end target's choice of Wine loader for a program, and its copies
# of a prefix's registry for the native vesk.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from prefix_copy import copy_registry, prefix_environment  # noqa: E402
from wine_target import is_64_bit_image, run_under_wine  # noqa: E402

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
    """The Linux vesk on a store of its own in a temporary folder, or, given
    `prefix`, on a fresh copy of the registry files of that prefix, chosen by
    WINEPREFIX as a user's would be."""

    def __init__(self, prefix=None):
        self._folder = tempfile.TemporaryDirectory(prefix="vesk-native-")
        self.env = dict(os.environ, LC_ALL=LOCALE)
        if prefix is None:
            self.env["VESK_REGISTRY"] = os.path.join(self._folder.name, "registry.db")
        else:
            copy = copy_registry(prefix, os.path.join(self._folder.name, "prefix"))
            self.env = prefix_environment(self.env, copy, self._folder.name)

    def run_program(self, program, args):
        """Runs `program` (a path below the native build tree) with `args`
        on this registry; returns its Result."""
        done = subprocess.run([os.path.join(NATIVE_BUILD, program), *args],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                              timeout=60)
        return Result(done.returncode, done.stdout, done.stderr)

    def __call__(self, *args):
        return self.run_program("vesk", args)

    def fixture(self, *args):
        """The native end-to-end fixture, on the same registry."""
        return self.run_program(os.path.join("tests", "e2e", "vesk_fixture"), args)

    def close(self):
        self._folder.cleanup()


def save_registry(folder):
    """Makes `folder` (which must not exist) a copy of the prefix's registry
    as it is now, for the native vesk, and returns it. The wineserver holds
    the registry in memory and writes the files only now and then, so it is
    stopped first, which saves them; then a persistent one is started again,
    as scripts/test-windows keeps one for the lane, and the program under
    test is run once with its output going nowhere: the first program of a
    session starts the services that stay with the server (winedevice.exe),
    and they would hold on to the output pipes of whichever run came first.
    Keys that Wine makes at every start and never saves (HKLM\\Hardware and
    the like) are in the prefix again at its next start, and never in the
    copy."""
    env = environment()
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, timeout=60)
    for option in ("-k", "-w"):
        subprocess.run(["wineserver", option], **quiet)
    try:
        return copy_registry(env["WINEPREFIX"], folder)
    finally:
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        run_under_wine(windows_program(PROGRAM), [], **quiet)


def prefix_arch(prefix):
    """The architecture ("win32" or "win64") of the prefix at `prefix`, from
    its system.reg's #arch line; a system.reg without one is a 32-bit one's."""
    with open(os.path.join(prefix, "system.reg"), encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("#arch="):
                return line.strip().split("=", 1)[1]
            if line.startswith("["):
                break
    return "win32"


def sees_as_native(prefix):
    """Whether the program under test sees the prefix at `prefix` as the
    native vesk, a 64-bit program, does: vesk.exe in a 32-bit prefix, which
    has one view, and vesk64.exe in a 64-bit one. vesk.exe in a 64-bit prefix
    sees HKLM\\Software in the 32-bit view."""
    return is_64_bit_image(windows_program(PROGRAM)) == (prefix_arch(prefix) == "win64")


def delete_test_key(key=TEST_KEY):
    """Removes `key` and everything under it from the prefix's registry, so that
    a test starts from nothing; a key that is not there is no failure."""
    reg("delete", key, "/f")
