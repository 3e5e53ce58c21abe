"""Writes the results of a bench run: docs/benchmarks.md and the plot of time per
value against key size that it shows, drawn with gnuplot."""

import os
import subprocess


def verdict(figure):
    """"met" or "missed by N%" for a figure with a ratio and a limit; "shown"
    for one that is only shown."""
    if figure.goal.limit is None:
        return "shown"
    if figure.ratio <= figure.goal.limit:
        return "met"
    return f"**missed** by {figure.ratio / figure.goal.limit - 1:.0%}"


def missed(figure):
    """Whether a figure misses its goal."""
    return figure.goal.limit is not None and figure.ratio > figure.goal.limit


def ratio_text(ratio):
    """A ratio with two decimals, or two significant digits below 0.1."""
    return f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.2g}"


def goal_text(goal):
    if goal.limit is None:
        return "none: shown for what it costs"
    text = f"at most {goal.limit:g}"
    if goal.aim is not None:
        text += f", aim {goal.aim:g}"
    return text


# What bench/run does, for whoever repeats a figure by hand.
REPRODUCE = r"""`bench/run --quick` makes a trial run with fewer rounds. `bench/run` installs
what it needs (`scripts/install-deps bench windows`: gnuplot, GNU time,
strace, Wine and MinGW-w64), builds a Release build in `build-bench`, and
measures there. The store's figures use a store in `build-bench/bench-store`
filled by `bench/fill_store`. The prefix's figures use a fresh 64-bit prefix,
`build-bench/wineprefix`. Once the server of its first start has ended, its
registry files are copied into folders of `build-bench/bench-prefixes`, one
for each kind of native command: the native vesk waits for, then refuses, a
prefix that a wineserver serves, and holds its lock while it writes; a copy,
on an inode of its own, has a server folder and a lock of its own. The
listed keys are written into the copies by `bench/fill_store`, which goes
through vesk's own engine of the prefix. Then `wineserver -p` serves the
fresh prefix for `wine reg query` and `wine reg add` until the end of the
run. By hand, the two sides of one read, and a key filled:

```
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPREFIX=$PWD/build-bench/wineprefix
wineboot --init && wineserver -w
for copy in read list10000; do
  mkdir -p build-bench/bench-prefixes/$copy
  cp -p "$WINEPREFIX"/{system.reg,user.reg,userdef.reg,wineserver} build-bench/bench-prefixes/$copy
done
wineserver -p
wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentBuild
WINEPREFIX=$PWD/build-bench/bench-prefixes/read build-bench/vesk \
  'HKLM\Software\Microsoft\Windows NT\CurrentVersion' CurrentBuild
WINEPREFIX=$PWD/build-bench/bench-prefixes/list10000 build-bench/bench/fill_store \
  store 'HKEY_CURRENT_USER\Software\VeskBench\Values10000' 10000
wineserver -k
```"""


def draw_plot(series, png_path, data_folder):
    """Draws `series` ({label: [(values, seconds per value), ...]}) as lines of
    microseconds per value against key size, both axes logarithmic."""
    plots = []
    for index, (label, points) in enumerate(series.items()):
        data = os.path.join(data_folder, f"series{index}.dat")
        with open(data, "w") as out:
            for count, per_value in points:
                out.write(f"{count} {per_value * 1e6:.6f}\n")
        plots.append(f"'{data}' using 1:2 with linespoints lw 2 pt 7 title '{label}'")
    script = "\n".join([
        "set terminal pngcairo size 800,500 font 'sans,10'",
        f"set output '{png_path}'",
        "set title 'Listing a key: a whole run, start-up included, divided by the values listed (medians)'",
        "set xlabel 'values in the key'",
        "set ylabel 'microseconds per value'",
        "set logscale xy",
        "set xrange [500:200000]",
        "set grid",
        "set key top right",
        "set format x '%.0f'",
        "plot " + ", \\\n     ".join(plots),
        "",
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def write_markdown(path, machine, command, figures, measurements, syscalls, walk, notes,
                   plot_name, prefix_facts, big_facts=(), hive_facts=()):
    """Writes the report: the machine, how to reproduce it, each figure with its
    goal, the plot, what was measured, the files of the Wine prefix
    (`prefix_facts`, lines of text; none without Wine), the big files
    (`big_facts`) and the Windows volume (`hive_facts`), and for each missed
    goal what the profile shows."""
    lines = [
        "# Benchmarks",
        "",
        "Written by `bench/run`; do not edit by hand. Every figure is a ratio of two",
        "medians measured side by side in one run: each round runs every command of",
        "its group once, in shuffled order, so a noisy machine slows both sides alike.",
        "Listings write to /dev/null.",
        "",
        "## Machine",
        "",
    ]
    lines += [f"- {name}: {value}" for name, value in machine]
    lines += [
        "",
        "## How to reproduce",
        "",
        "```",
        command,
        "```",
        "",
        REPRODUCE,
        "",
        "## Figures",
        "",
        "| figure | ratio | goal | result |",
        "|---|---|---|---|",
    ]
    for figure in figures:
        lines.append(f"| {figure.goal.text} | {ratio_text(figure.ratio)} | {goal_text(figure.goal)} "
                     f"| {verdict(figure)} |")
    lines += [
        "",
        f"![time per value against key size]({plot_name})",
        "",
        "## Measurements",
        "",
        "| command | runs | median time | per value | median peak memory |",
        "|---|---|---|---|---|",
    ]
    for row in measurements:
        per_value = f"{row.per_value * 1e6:.2f} µs" if row.count else ""
        peak = f"{row.peak_kib:g} KiB" if row.peak_kib is not None else ""
        lines.append(f"| {row.name} | {row.runs} | {row.seconds * 1e3:.2f} ms | {per_value} "
                     f"| {peak} |")
    if syscalls:
        lines += ["", "## System calls per value listed", "",
                  "Counted with `strace -c` over one listing of 100,000 values.", "",
                  "| command | " + " | ".join(syscalls["names"]) + " |",
                  "|---|" + "---|" * len(syscalls["names"])]
        for label, counts in syscalls["rows"]:
            lines.append(f"| {label} | " + " | ".join(f"{c:.2f}" for c in counts) + " |")
    if walk:
        lines += ["", "## The walk alone", "",
                  "`bench/enum_walk` walks each key by index through `CReg::EnumValue` inside",
                  "one process, the best of three walks: no start-up, no output.", "",
                  "| values | walk | per value |", "|---|---|---|"]
        for count, milliseconds, per_value in walk:
            lines.append(f"| {count:,} | {milliseconds:.1f} ms | {per_value:.2f} µs |")
    if prefix_facts:
        lines += ["", "## The Wine prefix", "",
                  "Made by `wineboot --init` for this run; the native prefixes are copies of",
                  "its registry files, the listed keys written by `bench/fill_store`.", ""]
        lines += [f"- {fact}" for fact in prefix_facts]
    if big_facts:
        lines += ["", "## Big registry files", "",
                  "Written by `bench/big_prefix_files.py` in Wine's own form, each in a prefix",
                  "of its own; peak memory is GNU time's maximum resident set, the mapped file",
                  "included. A write changes its value each round, so that every run writes.",
                  ""]
        lines += [f"- {fact}" for fact in big_facts]
        if notes.get("big_files"):
            lines += ["", notes["big_files"]]
    if hive_facts:
        lines += ["", "## The Windows volume", "",
                  "Made for this run: the real SYSTEM hive of `tests/data/hives`, unpacked, and",
                  "a user's NTUSER.DAT holding the listed keys, written with hivex.", ""]
        lines += [f"- {fact}" for fact in hive_facts]
    misses = [figure for figure in figures if missed(figure)]
    lines += ["", "## Missed goals", ""]
    if not misses:
        lines.append("None in this run.")
    for figure in misses:
        lines += [f"### {figure.goal.text}", "",
                  f"Measured {ratio_text(figure.ratio)} against at most {figure.goal.limit:g}: "
                  f"{verdict(figure).replace('**', '')}.", ""]
        if figure.goal.key in notes:
            lines += [notes[figure.goal.key], ""]
    if notes.get("general"):
        lines += ["## Notes", "", notes["general"], ""]
    with open(path, "w") as out:
        out.write("\n".join(lines).rstrip() + "\n")
