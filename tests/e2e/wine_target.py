"""The end-to-end target for vesk.exe: runs the Windows build and its fixture
under Wine, in the prefix that WINEPREFIX names (scripts/test-windows makes a
fresh private one and keeps one wineserver for it).

vesk.exe writes its standard streams in text mode, so every LF it writes
reaches the pipe as CR LF. This target turns that back exactly: output in
which every LF follows a CR is handed to the table with each CR LF made LF
(a CR of the program's own stays, and a CR LF that the program wrote arrives
as CR CR LF and comes back as CR LF). Output holding an LF without its CR is
not text-mode output: the target then reports the run with the impossible
status -1 and says why on standard error, so the case fails and shows it.
"""

import os
import struct
import subprocess
import sys

# Debian's wine command starts every program with the 32-bit loader, which
# hands a 64-bit one on to the 64-bit loader: a second start for each run,
# several times the cost of the first. A 64-bit image goes to the 64-bit
# loader directly, where the machine has it.
WINE64_LOADER = "/usr/lib/wine/wine64"
PE32_PLUS = 0x20B

# The locale of every Wine run; Wine takes the ANSI code page from it. C.UTF-8
# is on every Debian machine and gives the single-byte code page 1252, so the
# table's 8-bit names pass through the registry unchanged.
LOCALE = "C.UTF-8"


def is_64_bit_image(path):
    """True when the file at `path` is a PE32+ (64-bit Windows) image."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        magic = struct.unpack_from("<H", head, pe + 24)[0]
        return head[pe:pe + 4] == b"PE\0\0" and magic == PE32_PLUS
    except (OSError, struct.error):
        return False


def wine_command(program):
    """The command that runs `program` (a path, or a program of the prefix
    such as "reg") under Wine."""
    if os.access(WINE64_LOADER, os.X_OK) and is_64_bit_image(program):
        return [WINE64_LOADER, program]
    return ["wine", program]


# What Wine writes on standard output when it could not start a program.
WINE_COULD_NOT_START = b"Application could not be started"


def run_under_wine(program, argv, **options):
    """Runs `program` under Wine with subprocess.run's `options` and returns
    what subprocess.run does. Now and then Wine fails to start a program: the
    run ends with a non-zero status having written nothing at all, or only
    Wine's own could-not-start text on standard output. The
    project's programs never do that (a failure always says why on standard
    error), so a program given by its path that ends so silently is started
    once more, with a notice on standard error; the prefix's own programs,
    such as reg.exe, are run once."""
    done = subprocess.run(wine_command(program) + list(argv), **options)
    if done.returncode != 0 and not done.stderr and os.path.isabs(program) and \
            (not done.stdout or done.stdout.startswith(WINE_COULD_NOT_START)):
        sys.stderr.write("wine_target: %s %r ended with status %d without a word of "
                         "its own: Wine did not start it, so it runs once more\n"
                         % (os.path.basename(program), list(argv), done.returncode))
        done = subprocess.run(wine_command(program) + list(argv), **options)
    return done


def from_text_mode(data):
    """The bytes that a text-mode stream was given, from the bytes it wrote;
    None when `data` holds an LF without its CR."""
    if data.replace(b"\r\n", b"").find(b"\n") >= 0:
        return None
    return data.replace(b"\r\n", b"\n")


class WineTarget:
    """vesk.exe and vesk_fixture.exe under Wine, as the table sees them."""

    name = "wine"

    def __init__(self, vesk, fixture):
        self.vesk = os.path.abspath(vesk)
        self.fixture_program = os.path.abspath(fixture)
        if "WINEPREFIX" not in os.environ:
            raise SystemExit("WineTarget: set WINEPREFIX to the prefix to run in")
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LC_ALL=LOCALE)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def _spawn(self, program, argv, stdin, stdout):
        """Runs `program` with standard output captured (stdout None) or sent
        to the descriptor `stdout`; returns what the table compares."""
        done = run_under_wine(program, argv, input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE if stdout is None else stdout,
                              stderr=subprocess.PIPE, env=self.env, check=False)
        out = from_text_mode(done.stdout or b"")
        err = from_text_mode(done.stderr)
        if out is None or err is None:
            return (b"", b"WineTarget: not text-mode output: stdout %r, stderr %r"
                    % (done.stdout, done.stderr), -1)
        return out, err, done.returncode

    def run(self, argv, stdin=None, stdout_to="capture"):
        if stdout_to == "capture":
            return self._spawn(self.vesk, argv, stdin, None)
        if stdout_to == "closed-pipe":
            reader, writer = os.pipe()
            os.close(reader)
            try:
                return self._spawn(self.vesk, argv, stdin, writer)
            finally:
                os.close(writer)
        if stdout_to == "full":
            with open("/dev/full", "wb") as full:
                return self._spawn(self.vesk, argv, stdin, full)
        raise ValueError("unknown stdout_to: %r" % stdout_to)

    def fixture(self, argv):
        return self._spawn(self.fixture_program, argv, None, None)

    def close(self):
        """Nothing to release: the prefix and its server belong to the run."""
