"""The benchmarks of vesk, as ratios against baselines run beside them, and the
report they make. bench/run builds what this needs and calls it.

usage: measure.py --build DIR [--windows DIR] [--docs DIR] [--quick]
"""

import argparse
import collections
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import big_prefix_files  # noqa: E402
import hive_figures  # noqa: E402
import hive_write_figures  # noqa: E402
import native_store  # noqa: E402
import prefix_figures  # noqa: E402
import profile_notes  # noqa: E402
import results  # noqa: E402
import report  # noqa: E402
import timing  # noqa: E402
import wine_prefix  # noqa: E402

# Key sizes of the listings; 10 is the small key that peak memory is compared with.
LIST_SIZES = (10, 1000, 10000, 100000)
PLOT_SIZES = (1000, 10000, 100000)
WINE_SIZES = (1000, 10000)  # reg.exe takes seconds for 10,000 already


GOALS = [
    results.Goal("read", "one value read against /bin/true", 1.5, 1.3),
    results.Goal("user", "one value read under HKCU against the same read under HKLM", 1.05),
    results.Goal("write", "one value written, durably, on a real disk, against /bin/true", None),
    results.Goal("linear", "listing 100,000 values against 10,000", 11.0),
    results.Goal("sqlite", "listing 100,000 values against the sqlite3 shell selecting them", 1.5),
    results.Goal("memory", "peak memory listing 100,000 values against listing 10", 1.25),
    results.Goal("wine", "vesk.exe against reg.exe (reg query) listing 10,000 values, under Wine",
                 1.0),
    *prefix_figures.GOALS,
    *big_prefix_files.GOALS,
    *hive_write_figures.GOALS,
    *hive_figures.GOALS,
]


def machine_facts():
    """The facts about the machine that the report names."""
    cpu = platform.processor() or "unknown"
    with open("/proc/cpuinfo") as info:
        models = re.findall(r"^model name\s*:\s*(.+)$", info.read(), re.M)
    if models:
        cpu = models[0]
    with open("/proc/meminfo") as info:
        total = int(re.search(r"MemTotal:\s+(\d+) kB", info.read()).group(1))
    load = " ".join(f"{value:.1f}" for value in os.getloadavg())
    sqlite = subprocess.run(["sqlite3", "--version"], capture_output=True, text=True)
    facts = [
        ("processors (nproc)", str(os.cpu_count())),
        ("CPU", cpu),
        ("memory", f"{total / 1024 / 1024:.1f} GiB"),
        ("kernel", platform.release()),
        ("load average at the start (1, 5, 15 min)", load),
        ("sqlite3 shell", sqlite.stdout.split()[0] if sqlite.returncode == 0 else "?"),
    ]
    if shutil.which("wine"):
        wine = subprocess.run(["wine", "--version"], capture_output=True, text=True)
        facts.append(("Wine", wine.stdout.strip() or "?"))
    return facts


def count_syscalls(command, env, scratch):
    """{system call: calls} of one run of `command` under strace -c."""
    summary = os.path.join(scratch, "strace.txt")
    traced = timing.Command(command.name, ["strace", "-c", "-o", summary, *command.argv],
                            command.env)
    timing.run_once(traced, env)
    calls = {}
    with open(summary) as text:
        for line in text:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def measure_native(args, store, env, scratch):
    vesk = os.path.join(args.build, "vesk")
    read = timing.Command("vesk: read one value",
                          [vesk, native_store.short_key(10), "Value000001"], store.env)
    true = timing.Command("/bin/true", ["/bin/true"])
    # Beside them, to show where the time goes: the same read under HKLM, whose
    # route needs no login name, and SQLite alone reading that value.
    read_machine = timing.Command("vesk: read one value under HKLM (no login-name lookup)",
                                  [vesk, native_store.MACHINE_KEY, "Value000001"], store.env)
    sqlite_read = timing.Command("sqlite_read: SQLite alone reading that value", [
        os.path.join(args.build, "bench", "sqlite_read"), store.path,
        str(store.key_id(10)), "VALUE000001"])
    lists = {n: timing.Command(f"vesk: list {n:,} values", [vesk, native_store.short_key(n)],
                               store.env) for n in LIST_SIZES}
    selects = {n: timing.Command(f"sqlite3 shell: select {n:,} values", store.select_values(n))
               for n in PLOT_SIZES}
    for n in LIST_SIZES:
        results.check_lines(lists[n], env, n, os.path.join(scratch, "out"))
    for n in PLOT_SIZES:
        # The shell writes the data bytes as they are, line breaks included: count rows instead.
        if store.count_values(n) != n:
            raise SystemExit(f"the store holds {store.count_values(n)} values of "
                             f"{native_store.key_name(n)}, expected {n}")
    # A write ends when its commit is on the disk: the store lies in the build
    # tree, on the disk that holds it, never in memory.
    write = timing.Command("vesk: write one value (durable)",
                           [vesk, native_store.MACHINE_KEY, "Written", "1"], store.env)
    for command in (read, read_machine, sqlite_read):
        results.check_lines(command, env, 1, os.path.join(scratch, "out"))

    print("timing: one value read against /bin/true", file=sys.stderr)
    start = timing.measure([true, read, read_machine, sqlite_read], args.rounds_start, env)
    print("timing: one value written against /bin/true", file=sys.stderr)
    writes = timing.measure([true, write], args.rounds_write, env)
    print("timing: the listings and the sqlite3 shell", file=sys.stderr)
    listing = timing.measure([*lists.values(), *selects.values()], args.rounds_list, env)

    print("peak memory of each program", file=sys.stderr)
    peaks = timing.peak_memory([true, read, read_machine, sqlite_read, *lists.values(),
                                *selects.values()],
                               args.rounds_memory, env, scratch)

    rows = [results.Row(c.name, len(start[c.name].seconds), start[c.name].median_seconds,
                        peaks[c.name])
            for c in (true, read, read_machine, sqlite_read)]
    rows.append(results.Row(write.name, len(writes[write.name].seconds),
                            writes[write.name].median_seconds))
    for n, command in [*lists.items(), *selects.items()]:
        s = listing[command.name]
        # Time per value means little for 10 values: that run is all start-up.
        rows.append(results.Row(command.name, len(s.seconds), s.median_seconds, peaks[command.name],
                        n if n in PLOT_SIZES else 0))

    def t(samples, command):
        return samples[command.name].median_seconds

    figures = {
        "read": t(start, read) / t(start, true),
        "user": t(start, read) / t(start, read_machine),
        "write": t(writes, write) / t(writes, true),
        "linear": t(listing, lists[100000]) / t(listing, lists[10000]),
        "sqlite": t(listing, lists[100000]) / t(listing, selects[100000]),
        "memory": peaks[lists[100000].name] / peaks[lists[10].name],
    }
    series = collections.OrderedDict()
    series["vesk"] = [(n, t(listing, lists[n]) / n) for n in PLOT_SIZES]
    series["sqlite3 shell"] = [(n, t(listing, selects[n]) / n) for n in PLOT_SIZES]

    syscalls = None
    if shutil.which("strace"):
        mine = count_syscalls(lists[100000], env, scratch)
        theirs = count_syscalls(selects[100000], env, scratch)
        names = sorted(mine, key=lambda name: -mine[name])[:5]
        syscalls = {"names": names,
                    "rows": [(lists[100000].name, [mine.get(x, 0) / 1e5 for x in names]),
                             (selects[100000].name, [theirs.get(x, 0) / 1e5 for x in names])]}
    return figures, rows, series, syscalls


def measure_walk(args, env):
    """The walk alone, inside one process: bench/enum_walk's table of the time
    per value of walking keys of each size through CReg::EnumValue."""
    done = subprocess.run([os.path.join(args.build, "bench", "enum_walk"), *map(str, PLOT_SIZES)],
                          env=env, capture_output=True, text=True, check=True)
    rows = []
    for line in done.stdout.splitlines()[1:]:
        count, milliseconds, per_value = line.split()
        rows.append((int(count), float(milliseconds), float(per_value)))
    return rows


def measure_wine(args, prefix, env, scratch):
    """vesk.exe against reg.exe listing the same keys in the served prefix
    `prefix`, into which this imports them."""
    vesk_exe = os.path.join(args.windows, "vesk.exe")
    fill_store = os.path.join(args.build, "bench", "fill_store")
    for n in WINE_SIZES:
        reg_file = os.path.join(scratch, f"values{n}.reg")
        with open(reg_file, "w") as out:
            subprocess.run([fill_store, "regfile", native_store.long_key(n), str(n)],
                           stdout=out, check=True)
        prefix.import_reg(reg_file)
    mine = {n: timing.Command(f"vesk.exe under Wine: list {n:,} values",
                              ["wine", vesk_exe, native_store.short_key(n)], prefix.env)
            for n in WINE_SIZES}
    theirs = {n: timing.Command(f"reg.exe under Wine: reg query, {n:,} values",
                                ["wine", "reg", "query", native_store.short_key(n)],
                                prefix.env)
              for n in WINE_SIZES}
    for n in WINE_SIZES:
        results.check_lines(mine[n], env, n, os.path.join(scratch, "out"))
        # reg query: a blank line and the key's name before the values, a blank line after.
        results.check_lines(theirs[n], env, n + 3, os.path.join(scratch, "out"))
    print("timing: vesk.exe and reg.exe under Wine", file=sys.stderr)
    samples = timing.measure([*mine.values(), *theirs.values()], args.rounds_wine, env)
    # And into a file: Wine's C run time takes /dev/null for a character
    # device, as it would a console, and treats the two differently.
    to_file = [timing.Command(c.name + ", into a file", c.argv, c.env)
               for c in (mine[10000], theirs[10000])]
    file_samples = timing.measure(to_file, args.rounds_wine, env,
                                  stdout_path=os.path.join(scratch, "out"))
    rows = []
    for n, command in [*mine.items(), *theirs.items()]:
        s = samples[command.name]
        rows.append(results.Row(command.name, len(s.seconds), s.median_seconds, count=n))
    for command in to_file:
        s = file_samples[command.name]
        rows.append(results.Row(command.name, len(s.seconds), s.median_seconds, count=10000))
    ratio = samples[mine[10000].name].median_seconds / samples[theirs[10000].name].median_seconds
    series = collections.OrderedDict()
    series["vesk.exe under Wine"] = [(n, samples[mine[n].name].median_seconds / n)
                                     for n in WINE_SIZES]
    series["reg.exe under Wine"] = [(n, samples[theirs[n].name].median_seconds / n)
                                    for n in WINE_SIZES]
    return ratio, rows, series


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the native Release build")
    parser.add_argument("--windows", help="the Windows build with vesk.exe; none: no Wine figure")
    parser.add_argument("--docs", default="docs", help="where benchmarks.md and its plot go")
    parser.add_argument("--quick", action="store_true", help="fewer rounds, for a trial run")
    parser.add_argument("--command", default="bench/run", help="the command named in the report")
    args = parser.parse_args()
    # rounds_peer: the groups with a warm Wine command (0.1 to 0.3 s a run).
    (args.rounds_start, args.rounds_write, args.rounds_list, args.rounds_memory,
     args.rounds_wine, args.rounds_peer) = \
        (60, 10, 5, 3, 3, 8) if args.quick else (400, 60, 21, 5, 9, 60)

    env = dict(os.environ, LC_ALL="C.UTF-8")
    # Each command names its own registry: the store or a prefix.
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "VESK_REGISTRY", "WINEPREFIX", "VESK_WINDOWS",
                 "VESK_WINDOWS_USER"):
        env.pop(name, None)
    machine = machine_facts()
    store = native_store.NativeStore(args.build, os.path.join(args.build, "bench-store"))
    print("filling the native store", file=sys.stderr)
    store.create(LIST_SIZES)

    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as scratch:
        ratios, rows, series, syscalls = measure_native(args, store, env, scratch)
        hive_ratios, hive_rows = hive_write_figures.measure(args, env, args.rounds_write)
        ratios.update(hive_ratios)
        rows += hive_rows
        print("timing: the walk alone (bench/enum_walk)", file=sys.stderr)
        walk = measure_walk(args, dict(env, TMPDIR=scratch))
        print("big registry files of a prefix", file=sys.stderr)
        big_ratios, big_rows, big_facts = big_prefix_files.measure(
            args.build, args.rounds_memory, dict(env, TMPDIR=scratch), scratch)
        ratios.update(big_ratios)
        rows += big_rows
        read_ratios, read_rows, hive_facts = hive_figures.measure(args, env, scratch)
        ratios.update(read_ratios)
        rows += read_rows
        prefix_facts = []
        if shutil.which("wine"):
            places = prefix_figures.folders(args.build)
            print("making a fresh Wine prefix", file=sys.stderr)
            with wine_prefix.WinePrefix(os.path.join(args.build, "wineprefix"),
                                        places.values()) as prefix:
                prefix_ratios, prefix_rows, prefix_facts = prefix_figures.measure(
                    args, prefix, env, scratch)
                ratios.update(prefix_ratios)
                rows += prefix_rows
                if args.windows:
                    ratios["wine"], wine_rows, wine_series = measure_wine(args, prefix, env,
                                                                          scratch)
                    rows += wine_rows
                    series.update(wine_series)
        figures = [results.Figure(goal, ratios[goal.key]) for goal in GOALS if goal.key in ratios]
        os.makedirs(args.docs, exist_ok=True)
        plot_name = "benchmarks.png"
        report.draw_plot(series, os.path.join(args.docs, plot_name), scratch)
    notes = dict(profile_notes.NOTES)
    if not shutil.which("wine"):
        notes["general"] = (notes.get("general", "") + "\n\nWine was missing, so this run has "
                            "no figure of a Wine prefix.").strip()
    elif not args.windows:
        notes["general"] = (notes.get("general", "") + "\n\nMinGW-w64 was missing, so this run "
                            "has no figure for vesk.exe.").strip()
    report.write_markdown(os.path.join(args.docs, "benchmarks.md"), machine, args.command,
                          figures, rows, syscalls, walk, notes, plot_name, prefix_facts, big_facts,
                          hive_facts)
    for figure in figures:
        print(f"{figure.goal.text}: {report.ratio_text(figure.ratio)} "
              f"({report.goal_text(figure.goal)}): "
              f"{report.verdict(figure).replace('**', '')}")


if __name__ == "__main__":
    main()
