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


def goal_text(goal):
    if goal.limit is None:
        return "none: shown for what it costs"
    text = f"at most {goal.limit:g}"
    if goal.aim is not None:
        text += f", aim {goal.aim:g}"
    return text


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
                   plot_name):
    """Writes the report: the machine, how to reproduce it, each figure with its
    goal, the plot, what was measured, and for each missed goal what the
    profile shows."""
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
        "## Figures",
        "",
        "| figure | ratio | goal | result |",
        "|---|---|---|---|",
    ]
    for figure in figures:
        lines.append(f"| {figure.goal.text} | {figure.ratio:.2f} | {goal_text(figure.goal)} "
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
    misses = [figure for figure in figures if missed(figure)]
    lines += ["", "## Missed goals", ""]
    if not misses:
        lines.append("None in this run.")
    for figure in misses:
        lines += [f"### {figure.goal.text}", "",
                  f"Measured {figure.ratio:.2f} against at most {figure.goal.limit:g}: "
                  f"{verdict(figure).replace('**', '')}.", ""]
        if figure.goal.key in notes:
            lines += [notes[figure.goal.key], ""]
    if notes.get("general"):
        lines += ["## Notes", "", notes["general"], ""]
    with open(path, "w") as out:
        out.write("\n".join(lines).rstrip() + "\n")
