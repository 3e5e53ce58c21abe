"""Runs commands side by side and times them: each round runs every command of
a group once, in a shuffled order, so that a noisy machine slows all of them
alike, and the figures are the medians over the rounds."""

import dataclasses
import os
import random
import statistics
import tempfile
import time


@dataclasses.dataclass
class Command:
    """One measured command: a name for the report, its arguments and any
    environment it needs beyond the bench's own."""

    name: str
    argv: list
    env: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Samples:
    """The wall seconds of each run of one command."""

    seconds: list = dataclasses.field(default_factory=list)

    @property
    def median_seconds(self):
        return statistics.median(self.seconds)


class CommandFailed(RuntimeError):
    """A measured command exited with a status other than 0."""


def run_once(command, base_env, stdout_path=os.devnull):
    """Runs `command` with no input, its output going to `stdout_path`, and
    returns its wall seconds. Raises CommandFailed, with what it wrote on
    its error stream, when it exits with a status other than 0."""
    env = dict(base_env, **command.env)
    stdin = os.open(os.devnull, os.O_RDONLY)
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err = os.open(tempfile.gettempdir(), os.O_RDWR | os.O_TMPFILE, 0o600)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, fd, target)
                   for fd, target in ((stdin, 0), (out, 1), (err, 2))]
        start = time.perf_counter()
        pid = os.posix_spawnp(command.argv[0], command.argv, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            os.lseek(err, 0, os.SEEK_SET)
            message = os.read(err, 4000).decode(errors="replace").strip()
            raise CommandFailed(f"{command.name}: exit status {code}: {message}")
        return seconds
    finally:
        for fd in (stdin, out, err):
            os.close(fd)


def measure(commands, rounds, base_env, warmup=1, seed=1, stdout_path=os.devnull):
    """Runs every command of `commands` `warmup` times, then `rounds` times
    each in shuffled rounds, with their output going to `stdout_path`; returns
    {name: Samples}."""
    order = list(commands)
    shuffle = random.Random(seed)
    for _ in range(warmup):
        for command in order:
            run_once(command, base_env, stdout_path)
    samples = {command.name: Samples() for command in commands}
    for _ in range(rounds):
        shuffle.shuffle(order)
        for command in order:
            samples[command.name].seconds.append(run_once(command, base_env, stdout_path))
    return samples


def peak_memory(commands, rounds, base_env, scratch):
    """The median peak resident memory in KiB of each of `commands` ({name:
    KiB}), as GNU time reports it. A process spawned from this one would count
    the spawning process's memory as its own, so GNU time, which is small,
    starts each run instead."""
    report = os.path.join(scratch, "peak.txt")
    peaks = {command.name: [] for command in commands}
    for _ in range(rounds):
        for command in commands:
            timed = Command(command.name,
                            ["/usr/bin/time", "-f", "%M", "-o", report, *command.argv], command.env)
            run_once(timed, base_env)
            with open(report) as text:
                peaks[command.name].append(int(text.read().split()[-1]))
    return {name: statistics.median(values) for name, values in peaks.items()}


def output_lines(command, base_env, scratch):
    """The lines that one run of `command` writes on its standard output."""
    run_once(command, base_env, stdout_path=scratch)
    with open(scratch, "rb") as output:
        lines = output.read().splitlines()
    os.unlink(scratch)
    return lines
