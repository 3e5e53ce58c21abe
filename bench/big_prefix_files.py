"""The native vesk on big registry files of a prefix: the memory that a read
and a write cost beside one very long line and in a file of a million values,
and the time that a write takes in a file holding a very deep key. The files
are written here, in Wine's own form, into prefixes of their own: no Wine is
needed.

Run alone, it prints its rows: python3 bench/big_prefix_files.py --build DIR
(DIR: a native build with vesk)."""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import results  # noqa: E402
import timing  # noqa: E402

MIB = 1024 * 1024
# What a read may cost beside the line it passes, and a write beside the file.
ALLOWANCE = 16 * MIB

GOALS = [
    results.Goal("big_read", "peak memory reading a small value beside a 50 MB line, "
                 "against that line and 16 MiB", 1.0),
    results.Goal("big_write", "peak memory writing a value into a file holding a 50 MB line, "
                 "against the file and 16 MiB", 1.0),
    results.Goal("big_values", "peak memory writing a value into a key of a million values, "
                 "against the file and 16 MiB", 1.0),
    results.Goal("big_keys", "peak memory writing a value into a file of 200,000 keys, "
                 "against the file and 16 MiB", 1.0),
    results.Goal("deep", "a write beside a key 100,000 levels deep against one 50,000 deep",
                 2.5),
]

LINE_BYTES = 50 * 1000 * 1000
VALUES = 1000 * 1000
KEYS = 200 * 1000
DEPTHS = (20000, 50000, 100000)

HEADERS = {
    "system.reg": "REGISTRY\\\\Machine",
    "user.reg": "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000",
    "userdef.reg": "REGISTRY\\\\User\\\\.Default",
}
# A key line's time and its #time line, as Wine writes them.
TIME = " 1700000000\n#time=1da1747c66d0000\n"


def header(name):
    return f"WINE REGISTRY Version 2\n;; All keys relative to {HEADERS[name]}\n\n#arch=win64\n"


def make_prefix(folder, user_sections):
    """A prefix at `folder` whose user.reg holds `user_sections` (text after
    the header) and a key Software\\Other with one value."""
    os.makedirs(folder, exist_ok=True)
    for name in HEADERS:
        with open(os.path.join(folder, name), "w", encoding="ascii") as out:
            out.write(header(name))
            if name == "user.reg":
                out.write(f"\n[Software\\\\Other]{TIME}\"v\"=\"0\"\n")
                for part in user_sections:
                    out.write(part)
    return os.path.join(folder, "user.reg")


def long_line_sections():
    # "big" sorts before "small": a read of "small" passes it.
    yield f"\n[Software\\\\Big]{TIME}\"big\"=\""
    yield "a" * LINE_BYTES
    yield "\"\n\"small\"=\"x\"\n"


def many_values_sections():
    yield f"\n[Software\\\\Values]{TIME}"
    for chunk in range(0, VALUES, 10000):
        yield "".join(f"\"v{n:07d}\"=dword:{n:08x}\n" for n in range(chunk, chunk + 10000))


def many_keys_sections():
    # A thousand keys to a group, each with one value, as applications keep them.
    for group in range(KEYS // 1000):
        yield "".join(f"\n[Software\\\\App\\\\Group{group:03d}\\\\Key{n:06d}]{TIME}"
                      f"\"v\"=dword:{n:08x}\n" for n in range(group * 1000, group * 1000 + 1000))


def deep_sections(depth):
    path = "\\\\".join(["k"] * depth)
    yield f"\n[{path}]{TIME}\"v\"=\"deep\"\n"


def peak_and_time(vesk, folder, argv_of_round, rounds, env, scratch):
    """The median peak memory (KiB) and wall seconds of `rounds` runs of vesk
    in the prefix `folder`, round `n` with the arguments argv_of_round(n): a
    write must change its value each time, or it writes nothing. The time
    is that of GNU time and vesk together, GNU time's own a millisecond."""
    report = os.path.join(scratch, "peak.txt")
    peaks, seconds = [], []
    for n in range(rounds):
        command = timing.Command("big", ["/usr/bin/time", "-f", "%M", "-o", report, vesk,
                                         *argv_of_round(n)], {"WINEPREFIX": folder})
        seconds.append(timing.run_once(command, env))
        with open(report) as text:
            peaks.append(int(text.read().split()[-1]))
    return statistics.median(peaks), statistics.median(seconds)


def measure(build, rounds, env, scratch):
    """Makes the big prefixes below `build` and measures them. Returns
    ({goal key: ratio}, rows, the report's lines on the files)."""
    vesk = os.path.join(build, "vesk")
    root = os.path.join(build, "bench-big")
    line_file = make_prefix(os.path.join(root, "line"), long_line_sections())
    values_file = make_prefix(os.path.join(root, "values"), many_values_sections())
    keys_file = make_prefix(os.path.join(root, "keys"), many_keys_sections())
    deep_files = {d: make_prefix(os.path.join(root, f"deep{d}"), deep_sections(d))
                  for d in DEPTHS}
    line_size = os.path.getsize(line_file)
    values_size = os.path.getsize(values_file)
    keys_size = os.path.getsize(keys_file)
    runs = [
        ("read a small value beside a 50 MB line", line_file,
         lambda n: [r"HKCU\Software\Big", "small"]),
        ("write a value into another key of that file", line_file,
         lambda n: [r"HKCU\Software\Other", "v", str(n + 1)]),
        ("write a value into the key of that line", line_file,
         lambda n: [r"HKCU\Software\Big", "small", str(n + 1)]),
        ("write a value into a key of a million values", values_file,
         lambda n: [r"HKCU\Software\Values", "v0500000", str(n + 1)]),
        ("write a value into another key of that file", values_file,
         lambda n: [r"HKCU\Software\Other", "v", str(n + 1)]),
        ("write a value into a file of 200,000 keys", keys_file,
         lambda n: [r"HKCU\Software\Other", "v", str(n + 1)]),
    ]
    runs += [(f"write a value beside a key {d:,} levels deep", path,
              lambda n: [r"HKCU\Software\Other", "v", str(n + 1)])
             for d, path in deep_files.items()]
    measured = {}
    rows = []
    for name, path, argv in runs:
        label = f"big files: {name}"
        print(f"measuring: {label}", file=sys.stderr)
        peak, seconds = peak_and_time(vesk, os.path.dirname(path), argv, rounds, env, scratch)
        measured[label] = (peak, seconds)
        rows.append(results.Row(label, rounds, seconds, peak))
    (read_peak, _), (write_peak, _), (own_peak, _), (values_peak, _), _, (keys_peak, _) = \
        [measured[f"big files: {name}"] for name, _, _ in runs[:6]]
    deep = {d: measured[f"big files: write a value beside a key {d:,} levels deep"][1]
            for d in DEPTHS}
    figures = {
        "big_read": read_peak * 1024 / (LINE_BYTES + ALLOWANCE),
        "big_write": max(write_peak, own_peak) * 1024 / (line_size + ALLOWANCE),
        "big_values": values_peak * 1024 / (values_size + ALLOWANCE),
        "big_keys": keys_peak * 1024 / (keys_size + ALLOWANCE),
        "deep": deep[100000] / deep[50000],
    }
    facts = [
        f"user.reg with the 50 MB line (one REG_SZ of {LINE_BYTES:,} characters): "
        f"{line_size / 1e6:.1f} MB",
        f"user.reg with the key of {VALUES:,} values: {values_size / 1e6:.1f} MB",
        f"user.reg with {KEYS:,} keys of one value each: {keys_size / 1e6:.1f} MB",
    ] + [f"user.reg with the key {d:,} levels deep: {os.path.getsize(p) / 1e3:.0f} kB"
         for d, p in deep_files.items()]
    return figures, rows, facts


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="a native build with vesk")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for name in ("VESK_REGISTRY", "WINEPREFIX"):
        env.pop(name, None)
    with tempfile.TemporaryDirectory(prefix="vesk-bench-big-") as scratch:
        env["TMPDIR"] = scratch
        figures, rows, facts = measure(args.build, args.rounds, env, scratch)
    for row in rows:
        print(f"{row.name}: {row.seconds * 1e3:.0f} ms, {row.peak_kib / 1024:.1f} MiB")
    for goal in GOALS:
        print(f"{goal.text}: {figures[goal.key]:.2f} (at most {goal.limit:g})")
    for fact in facts:
        print(fact)


if __name__ == "__main__":
    main()
