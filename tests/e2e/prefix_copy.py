"""Fresh copies of a Wine prefix's registry, for the native vesk to work on
while Wine keeps its own prefix.

The native vesk needs nothing of a prefix but its three registry files:
system.reg, user.reg and userdef.reg. A copy of them in a new folder is a
prefix of its own (another folder, so another wineserver folder too), holding
what the prefix held when Wine last saved it, and made in a few milliseconds
where a copy of the whole prefix, drive_c and all, takes seconds and a
gigabyte."""

import os
import shutil

REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")


def copy_registry(source, folder):
    """Makes `folder` (which must not exist) a prefix holding the registry
    files of the prefix at `source`, with their modes and times; returns
    `folder`. The prefix at `source` must be one that no wineserver serves,
    or its files may be older than what that server holds."""
    os.mkdir(folder, 0o700)
    for name in REGISTRY_FILES:
        shutil.copy2(os.path.join(source, name), os.path.join(folder, name))
    return folder


def prefix_environment(base, prefix, scratch):
    """`base` (a dict of the environment) made to choose the prefix at
    `prefix` for the native vesk: WINEPREFIX set, VESK_REGISTRY unset, and
    TMPDIR the folder `scratch`, where the wineserver folder that vesk makes
    as Wine would (when /run/user has no folder of this user's) goes away with
    the copy."""
    env = dict(base)
    env.pop("VESK_REGISTRY", None)
    env["WINEPREFIX"] = prefix
    env["TMPDIR"] = scratch
    return env
