"""What the profiles show for the goals that bench/run can miss, written by
hand from perf, callgrind and strace runs; the report quotes the note of each
goal that a run misses."""

NOTES = {}
