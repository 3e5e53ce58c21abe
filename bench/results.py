"""What the benchmarks produce: goals, the figures measured against them, and
the rows of measured commands that the report shows."""

import dataclasses

import timing


@dataclasses.dataclass
class Goal:
    """A figure's goal: `limit` is the most its ratio may be (None: a figure
    only shown), `aim` what it should come to."""

    key: str
    text: str
    limit: float
    aim: float = None


@dataclasses.dataclass
class Figure:
    goal: Goal
    ratio: float


@dataclasses.dataclass
class Row:
    """One measured command as the report shows it."""

    name: str
    runs: int
    seconds: float
    peak_kib: float = None  # not measured for programs under Wine
    count: int = 0  # values listed, 0 for a command that lists nothing

    @property
    def per_value(self):
        return self.seconds / self.count


def check_lines(command, env, expected, scratch):
    """Runs `command` once and fails unless it wrote `expected` lines: a
    benchmark of a listing that lists nothing would measure nothing. Returns
    the lines."""
    lines = timing.output_lines(command, env, scratch)
    if len(lines) != expected:
        raise SystemExit(f"{command.name}: wrote {len(lines)} lines, expected {expected}")
    return lines
