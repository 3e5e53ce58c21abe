"""The figures of the native vesk on a Wine prefix's own registry files. Each
native run works on a prefix of its own: a copy of the registry files of the
fresh prefix that a persistent wineserver serves, so that the wineserver's
lock, which a writing vesk holds and a reading one waits for, never stands
between the two. Wine's
reg.exe runs in the served prefix itself, with its wineserver warm."""

import os
import subprocess
import sys

import native_store
import results
import timing
import wine_prefix

GOALS = [
    results.Goal("prefix_user",
                 "one value read from user.reg of a fresh 64-bit prefix against /bin/true", 1.5),
    results.Goal("prefix_system", "one value read from system.reg of that prefix against /bin/true",
                 3.0),
    results.Goal("prefix_wine", "that read from system.reg against `wine reg query` of it, "
                 "with a warm wineserver", 0.02),
    results.Goal("prefix_write",
                 "one value written to user.reg, durably, against a warm `wine reg add`", 0.05),
    results.Goal("prefix_linear",
                 "time per value listing 10,000 values in a prefix against listing 1,000", 1.1),
    results.Goal("prefix_memory",
                 "peak memory listing 10,000 values in a prefix against listing 10", 1.25),
]

# The values read: one in every fresh prefix's user.reg, and one in system.reg
# about five sixths of the way through the file.
USER_VALUE = (r"HKCU\Control Panel\Desktop", "DragFullWindows")
SYSTEM_VALUE = (r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "CurrentBuild")
# The value written, a DLL override as a user sets one, with the type that
# vesk gives its data and the way vesk shows it.
WRITTEN = (r"HKCU\Software\Wine\DllOverrides", "d3dx9_43", "native,builtin", "REG_SZ")
WRITTEN_SHOWN = "(STRING) native,builtin"
LIST_SIZES = (10, 1000, 10000)


def folders(build):
    """{use: folder} of the native prefixes: one to read, one to write, one
    for each listed key."""
    root = os.path.join(build, "bench-prefixes")
    named = {"read": os.path.join(root, "read"), "write": os.path.join(root, "write")}
    named.update({n: os.path.join(root, f"list{n}") for n in LIST_SIZES})
    return named


def last_value(system_reg):
    """(key, value name) of the first value of system.reg's last section: the
    read that must pass over the most of the file."""
    key = name = None
    with open(system_reg, encoding="ascii") as text:
        for line in text:
            if line.startswith("["):
                key, name = line[1:line.rindex("]")].replace("\\\\", "\\"), None
            elif line.startswith('"') and name is None and key is not None:
                name = line[1:line.index('"', 1)]
    if key is None or name is None or "\\" in name:
        raise SystemExit(f"{system_reg}: its last section has no plain value to read")
    return rf"HKLM\{key}", name


def file_facts(paths):
    """The report's lines on the prefixes' files: size and sections of each."""
    lines = []
    for label, path in paths:
        size = os.path.getsize(path)
        shown = f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.0f} kB"
        lines.append(f"{label}: {shown}, {wine_prefix.section_count(path):,} sections")
    return lines


def fill(build, folder, count):
    """Gives the native prefix `folder` the key of `count` values, written by
    vesk's own engine (bench/fill_store) in one transaction."""
    env = dict(os.environ, WINEPREFIX=folder)
    env.pop("VESK_REGISTRY", None)
    subprocess.run([os.path.join(build, "bench", "fill_store"), "store",
                    native_store.long_key(count), str(count)], env=env, check=True)


def check_same_read(native, wine, env, scratch):
    """Fails unless the native read and `wine reg query` give the same data."""
    mine = results.check_lines(native, env, 1, scratch)[0].decode()
    # reg query: a blank line, the key, "    NAME    TYPE    DATA", a blank line.
    theirs = results.check_lines(wine, env, 4, scratch)[2].decode().split(None, 2)
    if mine.split(None, 1)[1] != theirs[2]:
        raise SystemExit(f"{native.name} read {mine!r}, {wine.name} {theirs!r}")


def measure(args, prefix, env, scratch):
    """Times the prefix figures. `prefix` is the served WinePrefix whose
    registry files were copied into `folders(args.build)` fresh. Returns
    ({goal key: ratio}, rows, the report's lines on the files)."""
    vesk = os.path.join(args.build, "vesk")
    places = folders(args.build)
    for n in LIST_SIZES:
        fill(args.build, places[n], n)
    out = os.path.join(scratch, "out")

    def native(name, folder, *argv):
        return timing.Command(name, [vesk, *argv], {"WINEPREFIX": folder})

    true = timing.Command("/bin/true, beside the reads of a prefix", ["/bin/true"])
    read_user = native("prefix: read one value from user.reg", places["read"], *USER_VALUE)
    read_system = native("prefix: read one value from system.reg", places["read"], *SYSTEM_VALUE)
    last = last_value(os.path.join(places["read"], "system.reg"))
    read_last = native("prefix: read the first value of system.reg's last section",
                       places["read"], *last)
    # The same read again, named for the group it is timed in.
    read_beside = timing.Command(read_system.name + ", beside wine reg query", read_system.argv,
                                 read_system.env)
    query = timing.Command("wine reg query: that value of system.reg, warm wineserver",
                           ["wine", "reg", "query", SYSTEM_VALUE[0], "/v", SYSTEM_VALUE[1]],
                           prefix.env)
    key, name, data, kind = WRITTEN
    write = native("prefix: write one value to user.reg (durable)", places["write"], key, name,
                   data)
    add = timing.Command("wine reg add: the same value, warm wineserver",
                         ["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"],
                         prefix.env)
    lists = {n: native(f"prefix: list {n:,} values", places[n], native_store.short_key(n))
             for n in LIST_SIZES}

    for command in (read_user, read_last):
        results.check_lines(command, env, 1, out)
    check_same_read(read_beside, query, env, out)
    for n in LIST_SIZES:
        results.check_lines(lists[n], env, n, out)

    print("timing: reads from a prefix against /bin/true", file=sys.stderr)
    start = timing.measure([true, read_user, read_system, read_last], args.rounds_start, env)
    print("timing: a read from a prefix against wine reg query", file=sys.stderr)
    against_query = timing.measure([read_beside, query], args.rounds_peer, env)
    print("timing: a write to a prefix against wine reg add", file=sys.stderr)
    against_add = timing.measure([write, add], args.rounds_peer, env)
    # Both wrote the value: each reads back what the other side reads.
    read_back = native("prefix: read the value written", places["write"], key, name)
    if results.check_lines(read_back, env, 1, out)[0].decode() != WRITTEN_SHOWN:
        raise SystemExit(f"{write.name}: the value read back is not {WRITTEN_SHOWN!r}")
    check_same_read(read_back, timing.Command("wine reg query: the value written",
                                              ["wine", "reg", "query", key, "/v", name],
                                              prefix.env), env, out)
    print("timing: listings of a prefix", file=sys.stderr)
    listing = timing.measure(list(lists.values()), args.rounds_list, env)
    print("peak memory of the prefix's commands", file=sys.stderr)
    peaks = timing.peak_memory([true, read_user, read_system, read_last, write,
                                *lists.values()], args.rounds_memory, env, scratch)

    def median(samples, command):
        return samples[command.name].median_seconds

    rows = []
    for samples, commands in ((start, (true, read_user, read_system, read_last)),
                              (against_query, (read_beside, query)), (against_add, (write, add)),
                              (listing, lists.values())):
        for command in commands:
            count = next((n for n, c in lists.items() if c is command and n > 10), 0)
            rows.append(results.Row(command.name, len(samples[command.name].seconds),
                                    median(samples, command), peaks.get(command.name), count))
    figures = {
        "prefix_user": median(start, read_user) / median(start, true),
        "prefix_system": median(start, read_system) / median(start, true),
        "prefix_wine": median(against_query, read_beside) / median(against_query, query),
        "prefix_write": median(against_add, write) / median(against_add, add),
        "prefix_linear": (median(listing, lists[10000]) / 10000)
                         / (median(listing, lists[1000]) / 1000),
        "prefix_memory": peaks[lists[10000].name] / peaks[lists[10].name],
    }
    facts = file_facts([("system.reg of the fresh prefix", os.path.join(places["read"],
                                                                         "system.reg")),
                        ("its user.reg", os.path.join(places["read"], "user.reg"))] +
                       [(f"user.reg holding the key of {n:,} values",
                         os.path.join(places[n], "user.reg")) for n in LIST_SIZES])
    facts.append(f"the last section's value read: `{last[0]}` `{last[1]}`")
    return figures, rows, facts
