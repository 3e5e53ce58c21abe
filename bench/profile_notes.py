"""What the profiles show, written by hand from callgrind, perf and strace runs
of the Release build. The report quotes the note of each goal that a run
misses, and the general note always."""

NOTES = {
    "read": """\
Start-up is the whole of this figure, and most of it is SQLite's. The row
`sqlite_read` above is a C program that does nothing but open the store with
SQLite, read this one value with one statement and close it, linked as vesk
is (statically): it shows what SQLite's own start-up costs here, and vesk's
read comes within a few percent of it. By callgrind, of the 580,000
instructions of vesk's read about 150,000 parse the store's schema (SQLite
does that on every first use of a connection), 140,000 prepare the read's
statements, 50,000 check the schema against the one vesk makes, and 45,000
start the C++ streams; the rest is SQLite's open, the read itself and the
checks of the store's folders and file (about 20 system calls). A
dynamically linked vesk spent another 240,000 instructions and 40 page
faults in the loader, a third more time: that is why vesk links its C
library statically. The machine is shared: this figure moves most with the
load (given above), since vesk does more work than /bin/true.""",
    "user": """\
The user's key is found under HKEY_USERS by the login name, which vesk reads
from /etc/passwd where the name service reads it first (nsswitch.conf names
files first for passwd); only then is the name service asked, through
getent.""",
    "sqlite": """\
A listing makes no transaction per value (the read-ahead of the walk,
below), so what is left per value is the line's own write and its
formatting, and the checks of each row: its name against its folded form,
its type code, and its data's type and length (read without its data when
that is too big). Every line that vesk writes ends with a flush, so that it
goes out at once, whole: one write(2) per line (1.00 per value in the table
of system calls), where the shell fills a buffer and writes it a block at a
time. That write alone costs about 0.3 µs per value here; the checks of a
row about 0.1 µs (the walk alone went from about 0.4 to 0.5 µs per value
with them).""",
    "linear": """\
A walk keeps its place, so each step costs the same at any index; a ratio
above 10 would mean that steps grow with the key (an offset query per step).""",
    "memory": """\
SQLite's page cache is what grows with the key: it is held at 256 KiB, so a
listing of any size stays within a few hundred KiB of a listing of 10.""",
    "prefix_system": """\
By callgrind, this read runs 3.4 million instructions where the read from
user.reg runs 220,000, and by perf stat it takes 128 page faults where that
read takes 84 and /bin/true 48. The file is mapped, not read (`ReadPrefixFile`
costs a few system calls), and what is left is the one look at every line
that a mapped file still needs, and the paths of the lines below the key:

- `CRegistryFile::Load`, 1.4 million (42%), nearly all in `FindKeyLines`,
  which looks for the `[` of every key line of the 2.9 MB file (`memchr`,
  0.95 million): this touches every page of the mapping, which is most of
  the page faults.
- `CRegistryFile::Pass`, 1.7 million (51%), once for the whole path from the
  root: `CPrefixEngine::Walk` gives the tree every level of the path at once,
  so the paths of the 15,684 key lines are read only as far as each matches,
  and a line that begins as the one before it is not read again.

The walk used to look the path up one level at a time, reading each level's
lines twice (the lookup, and then `IsLink` for the key's own lines): 6.0
million instructions, 4.3 million of them in `Pass`, about 3.2 times
/bin/true's task-clock where the read is now about 2.5 times.""",
    "prefix_wine": """\
This is the read from system.reg again, beside Wine's: where its time goes
is under the figure of that read against /bin/true above. `wine reg query`
took about 115 ms here on a quiet machine, and more while other engineers'
Wine programs ran (the run above), which flatters this ratio; so the goal
asks for a read of about 2.3 ms, about twice /bin/true: stricter than the
goal against /bin/true.""",
    "prefix_write": """\
The write reads user.reg (24 kB) and the header of system.reg (whose #arch
the others must match), then writes a new user.reg, syncs it, renames it over
the old one and syncs the folder: by strace the file's fsync takes about 0.9
ms, the rename 0.6 ms and the folder's fsync 0.4 ms, of about 6 ms in all, 2.2
ms of it on the processor (perf stat). `wine reg add` changes the
wineserver's memory only: the server writes the file later (every 30 s, and
when it ends), so it is not durable when it returns. This figure moves with
the disk, which other engineers share.""",
    "prefix_memory": """\
By massif (on a build of the same sources linked dynamically, since a static
program hides its allocations from valgrind), the heap at its peak holds 215
kB listing the key of 10,000 values and 204 kB listing the key of 10 (315 kB
for 100,000: the list of key lines grows with the file). A key's section is
judged whole when it is first read, but its values are not kept: the values
of a key that Wine wrote, in Wine's order, are read from the mapped text one
at a time (`CRegistryFile::ValueAt`). What grows with the key is the file
itself: its pages of the mapping count in the peak resident memory that this
figure compares, about 370 kB for the key of 10,000 values. Before, every
value was decoded into a vector, which a second vector then took in Wine's
order: 4.0 MB of heap at the peak, 2.55 times the memory of listing 10.""",
    "prefix_user": """\
By callgrind the read runs 330,000 instructions; by perf stat it takes 84 page
faults where /bin/true takes 48. The machine is shared: this figure moves
most with the load.""",
    "prefix_linear": """\
Each listing reads the file whole, so its time grows with the file, and the
file with the key.""",
    "big_files": """\
Before the reader judged a line without keeping its data, the writer handed
its text on in pieces and a changed key kept its values as places in the
text, the same commands took (a Release build, one run each, on these
files): reading the small value beside the 50 MB line 246 MB; writing into
another key of that file 295 MB, into the key of that line 393 MB; writing
into the key of a million values 154 MB, into another key of that file 53
MB. The writer went down the tree by a call per level and worked out each
key's time from its whole key line: a write beside a key 20,000 levels
deep took 2.4 s, 50,000 levels 16.4 s and 100,000 levels 44 s (and ran out
of stack in a build with larger frames, at about 52,000 levels). Memory
beside a deep key still grows by about 270 bytes a level: each key of the
tree is an object of its own.""",
    "big_keys": """\
Before, a write read the whole file into the tree and the writer then went
over the tree: each key an object of its own, some 265 bytes with its name
and its place in its parent's list, so that this file of 18 MB took 53 MB
of keys and the write peaked at 71 MB (2.10 against the goal) in 225 ms.
Now the check and the write are one visit of the keys, depth first, that
lets go of the keys below each key once they are written, and puts a key
that a lookup made before back as it stood: what is in memory at once is
the keys on the way down and their siblings, here about 1,200. What remains
of the peak is mostly the file's own pages.""",
    "general": """\
Changes made for these figures, each found with the profiles above: vesk links
SQLite, the C++ run time and the C library statically (one value read went
from 3.5 to about 2.2 times /bin/true with the first two, and by a third
again with the C library); the store keeps a rollback journal instead of a
WAL, so a first connection has no -shm file to rebuild; the login name comes
from /etc/passwd without the name service; SQLite's page cache is held at
256 KiB (peak memory listing 100,000 values went from 1.6 to about 1.0 times
that of listing 10); each step of a walk reads up to 256 entries ahead and,
while the file change counter in the store's header shows no commit since,
serves the next index from memory without a transaction (listing 100,000
values went from 9 to about 1.4 times the sqlite3 shell); standard output has
a buffer of its own, so each line goes out in one write even where Wine's C
run time leaves the stream unbuffered (vesk.exe listing 10,000 values into
/dev/null under Wine went from 21 s to about 1 s).

One durable write is shown beside /bin/true: the store lies in the build
tree, on the disk, and each write is on that disk when vesk returns (the
journal synced, the store synced, the journal removed and the folder synced).

The figures of the prefix compare a run of one process with Wine's, which
starts a Windows process and talks to its wineserver: Wine slows far more
than vesk when other engineers' Wine programs share the machine. `wine reg
query` and `wine reg add` took about 115 and 130 ms at the quietest here and
two to three times that at the busiest, and the ratios against them move
with it (the durable write, which also waits on a shared disk, from 0.012
to 0.07 in trial runs).

The machine is shared and noisy: the ratios move by about 10% from run to run
(the load average at the start is given above).""",
}
