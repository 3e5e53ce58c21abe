"""The figures of the native vesk on the hive files of an offline Windows
installation: a volume in the build tree whose SYSTEM is the real 11.7 MB
hive of tests/data/hives (unpacked here), and whose user's NTUSER.DAT holds
keys of 10, 1,000 and 10,000 values, written with hivex; and beside it a
volume whose SYSTEM is the 8 KiB hive `minimal`, for the same write. The peer
for the read is hivexget, which reads the same value from the same file."""

import lzma
import os
import shutil
import sys

import results
import timing

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "offline_windows"))
import installation  # noqa: E402

GOALS = [
    results.Goal("hive_read", "one value read from the 11.7 MB SYSTEM hive against /bin/true",
                 1.5, 1.3),
    results.Goal("hive_hivexget", "that read against `hivexget` reading the same value", 0.2),
    results.Goal("hive_linear",
                 "time per value listing 10,000 values of a hive against listing 1,000", 1.1),
    results.Goal("hive_memory",
                 "peak memory listing 10,000 values of a hive against listing 10", 1.25),
    results.Goal("hive_vesk_write", "one durable write of a value through vesk to the 11.7 MB "
                 "SYSTEM hive against the same write to an 8 KiB one", 2.0),
]

SYSTEM_XZ = os.path.join(HERE, "..", "tests", "data", "hives", "SYSTEM.xz")
# The value read, as vesk names it and as hivexget does; the value written.
READ = (r"HKLM\SYSTEM\Select", "Current")
WRITE = (r"HKLM\SYSTEM\Select", "Written", "1")
HIVEXGET_READ = (r"\Select", "Current")
LIST_SIZES = (10, 1000, 10000)


def list_key(count):
    return rf"Software\VeskBench\Values{count}"


def make_volume(folder):
    """Makes the volume in `folder` afresh; returns the Installation."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    volume = installation.Installation(folder, hives=("SOFTWARE",))
    system = volume.config("SYSTEM")
    with lzma.open(SYSTEM_XZ, "rb") as packed, open(system, "wb") as out:
        shutil.copyfileobj(packed, out)
    hive = installation.Hive(volume.ntuser("tester"))
    for count in LIST_SIZES:
        node = hive.mkkey(list_key(count))
        hive.h.node_set_values(node, [
            {"key": f"Value{i:06d}", "t": installation.REG_DWORD, "value": installation.dword(i)}
            for i in range(1, count + 1)])
    hive.commit()
    return volume


def measure(args, env, scratch):
    """Times the hive figures. Returns ({goal key: ratio}, rows, the report's
    lines on the files)."""
    vesk = os.path.join(args.build, "vesk")
    volume = make_volume(os.path.join(args.build, "bench-volume"))
    # A volume whose SYSTEM is a hive of 8 KiB, the minimal one with Select.
    small = os.path.join(args.build, "bench-small-volume")
    if os.path.exists(small):
        shutil.rmtree(small)
    installation.Installation(small, users=(), hives=("SYSTEM",))
    system = volume.config("SYSTEM")
    out = os.path.join(scratch, "out")

    def native(name, *argv):
        return timing.Command(name, [vesk, *argv], {"VESK_WINDOWS": volume.root})

    true = timing.Command("/bin/true, beside the reads of a hive", ["/bin/true"])
    read = native("hive: read one value from the 11.7 MB SYSTEM hive", *READ)
    read_beside = timing.Command(read.name + ", beside hivexget", read.argv, read.env)
    hivexget = timing.Command("hivexget: the same value of the same file",
                              ["hivexget", system, *HIVEXGET_READ])
    lists = {n: native(f"hive: list {n:,} values", "HKCU\\" + list_key(n)) for n in LIST_SIZES}
    # A write ends when its commit is on the disk: both volumes lie in the
    # build tree, on the disk that holds it.
    write = native("hive: write one value to the 11.7 MB SYSTEM hive (durable)", *WRITE)
    write_small = timing.Command("hive: the same write to an 8 KiB SYSTEM hive (durable)",
                                 [vesk, *WRITE], {"VESK_WINDOWS": small})

    mine = results.check_lines(read, env, 1, out)[0].decode()
    theirs = results.check_lines(hivexget, env, 1, out)[0].decode()
    if mine != f"(DWORD) {theirs}":
        raise SystemExit(f"{read.name} read {mine!r}, {hivexget.name} {theirs!r}")
    for n in LIST_SIZES:
        results.check_lines(lists[n], env, n, out)

    print("timing: a read from a hive against /bin/true", file=sys.stderr)
    start = timing.measure([true, read], args.rounds_start, env)
    print("timing: a read from a hive against hivexget", file=sys.stderr)
    against_hivexget = timing.measure([read_beside, hivexget], args.rounds_peer, env)
    print("timing: a write to a hive against the same write to a small one", file=sys.stderr)
    writes = timing.measure([write, write_small], args.rounds_write, env)
    print("timing: listings of a hive", file=sys.stderr)
    listing = timing.measure(list(lists.values()), args.rounds_list, env)
    print("peak memory of the hive's commands", file=sys.stderr)
    peaks = timing.peak_memory([true, read, hivexget, *lists.values()], args.rounds_memory, env,
                               scratch)

    def median(samples, command):
        return samples[command.name].median_seconds

    rows = []
    for samples, commands in ((start, (true, read)), (against_hivexget, (read_beside, hivexget)),
                              (writes, (write, write_small)), (listing, lists.values())):
        for command in commands:
            count = next((n for n, c in lists.items() if c is command and n > 10), 0)
            rows.append(results.Row(command.name, len(samples[command.name].seconds),
                                    median(samples, command), peaks.get(command.name), count))
    figures = {
        "hive_read": median(start, read) / median(start, true),
        "hive_hivexget": median(against_hivexget, read_beside) / median(against_hivexget,
                                                                       hivexget),
        "hive_linear": (median(listing, lists[10000]) / 10000)
                       / (median(listing, lists[1000]) / 1000),
        "hive_memory": peaks[lists[10000].name] / peaks[lists[10].name],
        "hive_vesk_write": median(writes, write) / median(writes, write_small),
    }
    facts = [f"SYSTEM: {os.path.getsize(system) / 1e6:.1f} MB, the value read `{READ[0]}` "
             f"`{READ[1]}`",
             f"NTUSER.DAT holding the listed keys: "
             f"{os.path.getsize(volume.ntuser('tester')) / 1e3:.0f} kB"]
    return figures, rows, facts
