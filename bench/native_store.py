"""The native store that the benchmarks list: a fresh store file in the build
tree holding one key for each size, filled by fill_store in one transaction."""

import os
import subprocess

# The keys sit under this key, one per size: Values10, Values1000, ...
PARENT = r"Software\VeskBench"


def key_name(count):
    """The name of the key that holds `count` values."""
    return f"Values{count}"


def long_key(count):
    """The full path of that key with the root's long name, as .reg files write it."""
    return rf"HKEY_CURRENT_USER\{PARENT}\{key_name(count)}"


def short_key(count):
    """The same path as a user types it."""
    return rf"HKCU\{PARENT}\{key_name(count)}"


# A small key under HKEY_LOCAL_MACHINE as well: reaching it needs no login name.
MACHINE_KEY_COUNT = 10
MACHINE_KEY = rf"HKLM\{PARENT}\Machine{MACHINE_KEY_COUNT}"


class NativeStore:
    """A store at `folder`/registry.db, made afresh by `create`."""

    def __init__(self, build, folder):
        self.fill_store = os.path.join(build, "bench", "fill_store")
        self.folder = folder
        self.path = os.path.join(folder, "registry.db")
        self.env = {"VESK_REGISTRY": self.path}

    def create(self, counts):
        """Removes any earlier store and fills a key for each of `counts`."""
        os.makedirs(self.folder, exist_ok=True)
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(self.path + suffix):
                os.unlink(self.path + suffix)
        env = dict(os.environ, **self.env)
        for count in counts:
            subprocess.run([self.fill_store, "store", long_key(count), str(count)],
                           env=env, check=True)
        machine = MACHINE_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE", 1)
        subprocess.run([self.fill_store, "store", machine, str(MACHINE_KEY_COUNT)],
                       env=env, check=True)

    def key_id(self, count):
        """The store's row id of the key with `count` values, for the sqlite3 shell."""
        query = (f"SELECT id FROM keys WHERE CAST(name AS TEXT) = '{key_name(count)}'")
        done = subprocess.run(["sqlite3", "-readonly", self.path, query],
                              capture_output=True, text=True, check=True)
        ids = done.stdout.split()
        if len(ids) != 1:
            raise RuntimeError(f"no single key {key_name(count)} in {self.path}: {ids}")
        return int(ids[0])

    def count_values(self, count):
        """How many values the key with `count` values holds, as the shell counts them."""
        query = f"SELECT count(*) FROM key_values WHERE key_id = {self.key_id(count)}"
        done = subprocess.run(["sqlite3", "-readonly", self.path, query],
                              capture_output=True, text=True, check=True)
        return int(done.stdout)

    def select_values(self, count):
        """The arguments of an sqlite3 shell that selects the values of that key,
        in the order that vesk lists them."""
        query = (f"SELECT name, type, data FROM key_values WHERE key_id = {self.key_id(count)}"
                 " ORDER BY id")
        return ["sqlite3", "-readonly", self.path, query]
