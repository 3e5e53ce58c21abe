"""What the profiles show, written by hand from callgrind, perf and strace runs
of the Release build. The report quotes the note of each goal that a run
misses, and the general note always."""

NOTES = {
    "read": """\
Start-up is the whole of this figure, and most of it is SQLite's. The row
`sqlite_read` above is a C program that does nothing but open the store with
SQLite, read this one value with one statement and close it, linked as vesk
is: on its own it takes about twice as long as /bin/true on this machine, so
the goal lies below what SQLite's own start-up costs here. Every first
connection of a process truncates the -shm file and writes it out again (an
ftruncate and eight one-byte writes), opens the -wal, takes and drops its
locks, and parses the schema (190,000 of the 860,000 instructions of vesk's
read, by callgrind).

What vesk adds on top, by the same profiles: the C++ run time's start-up (the
stream and locale objects: a statically linked C++ program that writes one
line through std::cout takes about 0.15 ms more than an empty C program); and
for a key under HKEY_CURRENT_USER, the login name that names the user's key,
which glibc looks up through NSS (two failed connections to nscd, then
/etc/nsswitch.conf and /etc/passwd), and one more read transaction that makes
sure the user's key exists: the HKLM row shows the same read without them. What was removed: the dynamic loader
binding libstdc++ and libsqlite3, 80% of the instructions of a read before
vesk linked both statically (3.5 times /bin/true then).""",
    "sqlite": """\
A listing no longer makes a transaction per value (the read-ahead of the walk,
below), so what is left per value is the line's own write and its formatting.
Every line that vesk writes ends with a flush, so that it goes out at once,
whole: one write(2) per line (1.00 per value in the table of system calls),
where the shell fills a buffer and writes it a block at a time. That write
alone costs about 0.3 µs per value here, nearly half of the shell's whole time
per row; the rest is the C++ stream formatting the line.""",
    "linear": """\
A walk keeps its place, so each step costs the same at any index; a ratio
above 10 would mean that steps grow with the key (an offset query per step).""",
    "memory": """\
SQLite's page cache is what grows with the key: it is held at 256 KiB, so a
listing of any size stays within a few hundred KiB of a listing of 10.""",
    "general": """\
Changes made for these figures, each found with the profiles above: vesk links
SQLite and the C++ run time statically (one value read went from 3.5 to about
2.2 times /bin/true); SQLite's page cache is held at 256 KiB (peak memory
listing 100,000 values went from 1.6 to about 1.0 times that of listing 10);
each step of a walk reads up to 256 entries ahead and, while the WAL index
header in the -shm file shows no commit since, serves the next index from
memory without a transaction (listing 100,000 values went from 9 to about 1.4
times the sqlite3 shell: before, two fcntl locks and a stat per value were 43%
of the time); standard output has a buffer of its own, so each line goes out
in one write even where Wine's C run time leaves the stream unbuffered
(vesk.exe listing 10,000 values into /dev/null under Wine went from 21 s to
about 1 s).

The machine is shared and noisy: the ratios move by about 10% from run to run
(the load average at the start is given above).""",
}
