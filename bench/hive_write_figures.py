"""The figures of the hive writer: one durable write of a value (bench/hive_write)
to a copy of the 11.7 MB SYSTEM hive of the test data against the same write
to a copy of the 8 KiB hive `minimal`, both through the log, in a folder of
the build (on the disk, where a sync costs what it costs); and, as a row,
what the other way costs, a hive written whole and renamed over the old one
(format 1.3 with no log of the new kind beside it), for a hive of 100 MB."""

import os
import shutil
import struct
import subprocess
import sys

import results
import timing

GOALS = [
    results.Goal("hive_write", "one durable write of a value to the 11.7 MB SYSTEM hive against "
                 "the same write to an 8 KiB hive", 2.0),
]

BIG = 100 * 1024 * 1024


def unpack(name, folder):
    """A copy of test hive `name` (tests/data/hives, unpacked) in `folder`."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                          "hives", name)
    target = os.path.join(folder, name)
    if os.path.exists(source):
        shutil.copyfile(source, target)
    else:
        with open(target, "wb") as out:
            subprocess.run(["xz", "-dc", source + ".xz"], stdout=out, check=True)
    os.chmod(target, 0o644)
    return target


def checksum(base):
    value = 0
    for (word,) in struct.iter_unpack("<I", base[:508]):
        value ^= word
    return {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(value, value)


def grown_old_hive(source, target, size):
    """`source` as a hive of format 1.3 of `size` bytes: bins of 1 MiB, each
    one free cell, appended to its own."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    bins, = struct.unpack_from("<I", data, 40)
    del data[4096 + bins:]
    while len(data) + (1 << 20) <= size:
        offset = len(data) - 4096
        bin_ = bytearray(1 << 20)
        bin_[0:4] = b"hbin"
        struct.pack_into("<II", bin_, 4, offset, 1 << 20)
        struct.pack_into("<i", bin_, 32, (1 << 20) - 32)
        data += bin_
    struct.pack_into("<II", data, 20, 1, 3)
    struct.pack_into("<I", data, 40, len(data) - 4096)
    struct.pack_into("<I", data, 508, checksum(data))
    with open(target, "wb") as out:
        out.write(data)


def measure(args, env, rounds):
    """({goal key: ratio}, [rows]) of the hive writer."""
    folder = os.path.join(args.build, "bench-hives")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tool = os.path.join(args.build, "bench", "hive_write")
    small = unpack("minimal", folder)
    large = unpack("SYSTEM", folder)
    commands = {
        "small": timing.Command("hive_write: one value, durably, to an 8 KiB hive",
                                [tool, small, "Benchmark", "written"]),
        "large": timing.Command("hive_write: one value, durably, to the 11.7 MB SYSTEM hive",
                                [tool, large, "Benchmark", "written"]),
    }
    print("timing: one durable write to a small and a large hive", file=sys.stderr)
    samples = timing.measure(list(commands.values()), rounds, env)
    rows = [results.Row(c.name, len(samples[c.name].seconds), samples[c.name].median_seconds)
            for c in commands.values()]
    ratio = (samples[commands["large"].name].median_seconds /
             samples[commands["small"].name].median_seconds)

    old = os.path.join(folder, "OLD100MB")
    grown_old_hive(large, old, BIG)
    whole = timing.Command("hive_write: one value to a 100 MB hive of format 1.3, written whole",
                           [tool, old, "Benchmark", "written"])
    print("timing: a 100 MB hive written whole", file=sys.stderr)
    whole_samples = timing.measure([whole], max(3, rounds // 20), env)
    rows.append(results.Row(whole.name, len(whole_samples[whole.name].seconds),
                            whole_samples[whole.name].median_seconds))
    shutil.rmtree(folder, ignore_errors=True)
    return {"hive_write": ratio}, rows
