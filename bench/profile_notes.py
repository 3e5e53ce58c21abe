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

The machine is shared and noisy: the ratios move by about 10% from run to run
(the load average at the start is given above).""",
}
