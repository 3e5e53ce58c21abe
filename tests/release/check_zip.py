"""Checks the Windows zip of a release: it holds exactly the folder
vesk-VERSION with README.txt, LICENSE.txt and the programs named, in that
folder; the texts end every line in CR LF; each program is a Windows image for
its machine (vesk.exe 32-bit x86, vesk64.exe x86-64) without a time stamp.
Exit status 0 when all holds, else 1 with the faults on standard error.
Usage: python3 check_zip.py ZIP VERSION PROGRAM.exe..."""

import os
import sys
import zipfile

import pe_time_stamps

# The COFF machine of each program.
MACHINES = {"vesk.exe": 0x14C, "vesk64.exe": 0x8664}
TEXTS = ("LICENSE.txt", "README.txt")


def text_faults(name, data):
    """What is wrong with the line ends of one text."""
    if not data.endswith(b"\r\n"):
        return ["%s does not end in CR LF" % name]
    if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
        return ["%s has line ends other than CR LF" % name]
    return []


def program_faults(name, data):
    """What is wrong with one Windows program: its machine and its time stamps."""
    try:
        image = pe_time_stamps.Image(data)
    except ValueError as error:
        return ["%s is no Windows program: %s" % (name, error)]
    faults = ["%s carries the time stamp %d in the %s" % (name, value, where)
              for where, value in image.stamps() if value != 0]
    if image.machine != MACHINES[name]:
        faults.append("%s is for machine 0x%x, not 0x%x" % (name, image.machine, MACHINES[name]))
    return faults


def main(path, version, programs):
    """Checks the zip at `path`; returns the exit status."""
    top = "vesk-%s/" % version
    expected = sorted([top] + [top + name for name in TEXTS + tuple(programs)])
    faults = []
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        if names != expected:
            faults.append("the zip holds %s, not %s (in that order)" % (names, expected))
        for name in set(names) & set(expected):
            base = os.path.basename(name)
            if base in TEXTS:
                faults += text_faults(base, archive.read(name))
            elif base in MACHINES:
                faults += program_faults(base, archive.read(name))
    for fault in faults:
        print("%s: %s" % (path, fault), file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
