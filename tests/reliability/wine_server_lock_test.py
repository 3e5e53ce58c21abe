#!/usr/bin/env python3
"""The wineserver's lock of a Wine prefix, taken by wine_lock_holder as vesk
takes it, against the Wine installed here, in a fresh prefix of its own:

- a server started with `wineserver -p` holds it: waited for, told of, then
  refused, naming its pid;
- held while `wine` starts: Wine waits, with no server of its own, and
  starts normally once it is let go;
- taken where the server folder was missing: made with Wine's names and
  modes, and the next wineserver uses that very folder;
- the same in /run/user/UID (root only, in a private mount namespace).

Where the folder is, the test reads for itself from the prefix, as Wine does.

    wine_server_lock_test.py --holder PATH [unittest arguments]

Exit status 77 (skipped) when Wine is not installed."""

import argparse
import fcntl
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HOLDER = None



def server_refusal(prefix, pid):
    """What the refusal says while the wineserver `pid` serves `prefix` (a
    path that needs no quotes) after the wait of 10 seconds."""
    wine = "`WINEPREFIX=%s wineserver" % prefix
    return ("The Wine prefix %s is in use: the wineserver (pid %d) serves it, still after 10 "
            "seconds, and would save over any change. Stop it with %s -k`, wait for its end "
            "with %s -w`, or run vesk.exe through Wine." % (prefix, pid, wine, wine))


def wait_notice(prefix, pid):
    """The line that says on standard error that a vesk waits for the
    wineserver `pid` of `prefix`."""
    return "Waiting for the wineserver (pid %d) of the Wine prefix %s to end..." % (pid, prefix)


def wine_environment(prefix, tmp):
    """The environment of every Wine run: the prefix, a private TMPDIR, no
    debug output, no Mono or Gecko set-up, no display."""
    env = dict(os.environ, WINEPREFIX=prefix, TMPDIR=tmp, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def server_folder(prefix, env):
    """The server folder of `prefix` as Debian's Wine 8 finds it: in
    /run/user/UID/wine when that opens as a folder, else in the folder that
    the prefix's file `wineserver` names below TMPDIR."""
    info = os.stat(prefix)
    name = "server-%x-%x" % (info.st_dev, info.st_ino)
    runtime = "/run/user/%d" % os.getuid()
    try:
        os.close(os.open(runtime, os.O_RDONLY | os.O_DIRECTORY))
        return os.path.join(runtime, "wine", name)
    except OSError:
        pass
    with open(os.path.join(prefix, "wineserver"), "rb") as f:
        return os.path.join(env["TMPDIR"], f.read().decode(), name)


def lock_holder(lock):
    """The pid that holds the write lock on byte 0 of `lock`, or 0."""
    fd = os.open(lock, os.O_RDONLY)
    try:
        probe = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0)
        kind, _, _, _, pid = struct.unpack("hhqqi", fcntl.fcntl(fd, fcntl.F_GETLK, probe))
        return 0 if kind == fcntl.F_UNLCK else pid
    finally:
        os.close(fd)


def command_name(pid):
    """The command name of process `pid`."""
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def mode(path):
    """The permission bits of `path`."""
    return stat.S_IMODE(os.lstat(path).st_mode)


def run(argv, env, timeout=120):
    """Runs `argv` with no standard input; returns the completed process. Its
    output goes through files, not pipes: a wineserver that it starts keeps
    them open for as long as it runs."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                timeout=timeout, check=False).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(argv, status, out.read(), err.read())


def stop_server(env):
    """Stops the wineserver of this prefix only, and waits for its end."""
    run(["wineserver", "-k"], env)
    run(["wineserver", "-w"], env)


def remove_server_folder(prefix, env):
    """Removes the server folder of `prefix` and, below TMPDIR, the folder
    and the prefix's file that name it: Wine's state as before its first run."""
    folder = server_folder(prefix, env)
    if folder.startswith(env["TMPDIR"] + "/"):
        shutil.rmtree(os.path.dirname(folder))
        os.unlink(os.path.join(prefix, "wineserver"))
    elif os.path.exists(folder):
        shutil.rmtree(folder)


def name_in(prefix):
    """What the prefix's file `wineserver` holds, or None without one."""
    try:
        with open(os.path.join(prefix, "wineserver"), "rb") as f:
            return f.read().decode()
    except FileNotFoundError:
        return None


def made_from_nothing(prefix, env):
    """Removes the server folder, lets the holder make it and take the lock,
    then starts Wine; returns what was seen at each step, for the assertions."""
    remove_server_folder(prefix, env)
    seen = {"names": [name_in(prefix)]}
    held = run([HOLDER, prefix], env)
    seen["holder"] = [held.returncode, held.stdout.decode()]
    seen["names"].append(name_in(prefix))
    folder = server_folder(prefix, env)
    seen["folder"] = folder
    seen["modes"] = {"server folder": mode(folder), "its parent": mode(os.path.dirname(folder)),
                     "lock": mode(os.path.join(folder, "lock"))}
    if seen["names"][-1] is not None:
        seen["modes"]["name file"] = mode(os.path.join(prefix, "wineserver"))
    seen["tmp"] = [sorted(os.listdir(env["TMPDIR"]))]
    try:
        started = run(["wineserver", "-p"], env)
        holder = lock_holder(os.path.join(folder, "lock"))
        seen["server"] = [started.returncode, command_name(holder) if holder else None]
        ran = run(["wine", "cmd", "/c", "exit"], env)
        seen["wine"] = [ran.returncode, ran.stderr.decode()]
    finally:
        stop_server(env)
    seen["names"].append(name_in(prefix))
    seen["tmp"].append(sorted(os.listdir(env["TMPDIR"])))
    return seen


class WineServerLockTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vesk-wine-lock-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        cls.tmp = os.path.join(cls.folder, "tmp")
        os.mkdir(cls.tmp, 0o700)
        cls.env = wine_environment(cls.prefix, cls.tmp)
        booted = run(["wineboot", "--init"], cls.env, timeout=300)
        stop_server(cls.env)
        if booted.returncode != 0:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise RuntimeError("wineboot failed: %r" % booted.stderr[-2000:])

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.env)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def tearDown(self):
        stop_server(self.env)

    def lock(self):
        return os.path.join(server_folder(self.prefix, self.env), "lock")

    def test_a_running_wineserver_is_refused_with_its_pid(self):
        self.assertEqual(0, run(["wineserver", "-p"], self.env).returncode)
        server = lock_holder(self.lock())
        self.assertNotEqual(0, server)
        self.assertTrue(command_name(server).startswith("wineserver"), command_name(server))
        refused = run([HOLDER, self.prefix], self.env)
        self.assertEqual(1, refused.returncode, refused)
        self.assertEqual("refused 1016\n" + server_refusal(self.prefix, server) + "\n",
                         refused.stdout.decode())
        self.assertEqual(wait_notice(self.prefix, server) + "\n", refused.stderr.decode())
        self.assertEqual(server, lock_holder(self.lock()), "the server keeps its lock")

    def test_b_wine_started_meanwhile_waits_then_starts(self):
        holder = subprocess.Popen([HOLDER, self.prefix], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, env=self.env)
        try:
            self.assertEqual(b"taken\n", holder.stdout.readline())
            self.assertEqual(holder.pid, lock_holder(self.lock()))
            wine_err = tempfile.TemporaryFile()
            wine = subprocess.Popen(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=wine_err, env=self.env)
            time.sleep(1.5)
            # Still waiting, and no server of its own got going meanwhile.
            self.assertIsNone(wine.poll())
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.lock()),
                                                         "socket")))
            self.assertEqual(holder.pid, lock_holder(self.lock()))
        finally:
            holder.stdin.close()
            self.assertEqual(0, holder.wait(timeout=60))
            holder.stdout.close()
        wine.wait(timeout=120)
        wine_err.seek(0)
        err = wine_err.read()
        wine_err.close()
        self.assertEqual(0, wine.returncode, err)
        self.assertNotIn(b"cannot connect", err)

    def test_c_made_from_nothing_and_then_used_by_wine(self):
        seen = made_from_nothing(self.prefix, self.env)
        self.assert_made_as_wine_makes_it(seen)
        before, made, after = seen["names"]
        self.assertIsNone(before)
        self.assertRegex(made, r"^wine-[A-Za-z0-9]{6}$")
        self.assertEqual(os.path.join(self.tmp, made), os.path.dirname(seen["folder"]))
        self.assertEqual(0o400, seen["modes"]["name file"])
        self.assertEqual(made, after, "Wine kept the name")
        self.assertEqual(seen["tmp"][0], seen["tmp"][1], "Wine made no folder of its own")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "needs root and unshare for a private /run/user")
    def test_d_made_from_nothing_in_the_run_time_folder(self):
        script = ('mount -t tmpfs -o mode=0755 tmpfs /run/user && '
                  'mkdir -m 0700 /run/user/%d && exec "$@"' % os.getuid())
        done = run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                    sys.executable, os.path.abspath(__file__), "--holder", HOLDER,
                    "--in-run-time-folder", self.prefix], self.env, timeout=300)
        self.assertEqual(0, done.returncode, done.stderr.decode())
        seen = json.loads(done.stdout)
        self.assert_made_as_wine_makes_it(seen)
        self.assertEqual("/run/user/%d/wine/%s" % (os.getuid(), os.path.basename(seen["folder"])),
                         seen["folder"])
        before, made, after = seen["names"]
        self.assertEqual(before, made, "the prefix's file is not used here")
        self.assertEqual(before, after)
        self.assertEqual(seen["tmp"][0], seen["tmp"][1], "nothing made in TMPDIR")

    def assert_made_as_wine_makes_it(self, seen):
        """What every made-from-nothing run must show: the lock taken, Wine's
        folder modes, and then a wineserver of Wine's own on that same lock."""
        self.assertEqual([0, "taken\n"], seen["holder"])
        self.assertEqual(0o700, seen["modes"]["server folder"])
        self.assertEqual(0o700, seen["modes"]["its parent"])
        self.assertEqual(0o600, seen["modes"]["lock"])
        self.assertEqual(0, seen["server"][0])
        self.assertTrue((seen["server"][1] or "").startswith("wineserver"), seen["server"])
        self.assertEqual(0, seen["wine"][0], seen["wine"][1])


def main():
    global HOLDER
    parser = argparse.ArgumentParser()
    parser.add_argument("--holder", required=True)
    parser.add_argument("--in-run-time-folder", metavar="PREFIX")
    args, rest = parser.parse_known_args()
    HOLDER = os.path.abspath(args.holder)
    if args.in_run_time_folder:
        # Inside the private mount namespace of test_d.
        prefix = args.in_run_time_folder
        print(json.dumps(made_from_nothing(prefix, dict(os.environ))))
        return 0
    if not (shutil.which("wine") and shutil.which("wineserver") and shutil.which("wineboot")):
        print("skipped: Wine is not installed (scripts/install-deps windows)")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
