"""A native writer making value after value in a prefix's user.reg
(crash_writer, through the same stand-in as vesk) is killed with SIGKILL at
a random moment once it has begun to write, round after round, each round in
a new key, Wine taking its turn between rounds. After each kill:

- user.reg is whole: the files' reader takes all of it and writes back the
  very same bytes, and it holds exactly the values whose writes the writer
  had reported, each whole (at most the one in flight as well), and every
  earlier round's values;
- beside it the folder holds nothing new but what a killed write leaves
  (a new file that was never renamed over user.reg);
- on every third round Wine loads it: reg query shows the same values,
  and Wine's save is what the next round starts from.

At the end a write that runs to its end removes every such file.

The moments come from a seeded generator; VESK_CRASH_SEED repeats a run."""

import os
import random
import re
import subprocess

from prefix_session import for_each_arch, program  # tests/reliability on the path
from crash_safety_test import binary_text, kill_writer, value_data  # noqa: E402  (tests/reliability)
from store_session import parse_listing  # noqa: E402  (tests/reliability)

ROUNDS = 9
WINE_EVERY = 3

# What a write killed before its rename leaves in the prefix folder.
LEFT_BY_A_KILL = re.compile(r"^\.user\.reg\.vesk-\d+$")


class KillCases:
    def kill_writer(self, prefix, key, delay):
        """Starts the writer on `key` (below HKEY_CURRENT_USER), kills it
        `delay` seconds after its first write has completed, and returns how
        many writes it had reported."""
        return kill_writer(self, [program("writer"), key], prefix.env, delay)

    def values_of(self, prefix, key):
        """The values that vesk lists in `key`, as (name, text) pairs."""
        listing = prefix.vesk("HKCU\\" + key)
        self.assertRan(listing)
        subkeys, values = parse_listing(listing.out)
        self.assertEqual([], subkeys)
        return values

    def assert_whole(self, prefix):
        """user.reg is all there: read in full and written back the same."""
        again = subprocess.run([program("file_tool"), prefix.file("user.reg")],
                               capture_output=True, check=False)
        self.assertEqual(0, again.returncode, again.stderr)
        self.assertTrue(again.stdout == prefix.read("user.reg"), "user.reg is not whole")

    def assert_wine_shows(self, prefix, key, count):
        """Wine loads user.reg and shows `count` values in `key`; its server
        saves the file when it ends."""
        shown = prefix.reg("query", "HKCU\\" + key)
        self.assertEqual(0, shown.status, shown)
        values = re.findall(r"\n    (v\d{6})    REG_BINARY    ([0-9A-F]*)\r",
                            shown.out.decode("latin-1"))
        self.assertEqual([("v%06d" % i, value_data(i).hex().upper()) for i in range(count)],
                         values)
        prefix.stop()

    def test_a_killed_writer_leaves_user_reg_whole_and_wine_loads_it(self):
        seed = int(os.environ.get("VESK_CRASH_SEED", random.randrange(1 << 30)))
        moments = random.Random(seed)
        prefix = self.copy()
        names = set(os.listdir(prefix.path))
        kept = {}
        for number in range(ROUNDS):
            with self.subTest(round=number, seed=seed):
                key = "Software\\Crash\\r%02d" % number
                done = self.kill_writer(prefix, key, moments.uniform(0, 0.3))
                self.assert_whole(prefix)
                values = self.values_of(prefix, key)
                self.assertIn(len(values), (done, done + 1), "%d reported" % done)
                for index, (name, text) in enumerate(values):
                    self.assertEqual(("v%06d" % index, binary_text(value_data(index))),
                                     (name, text))
                kept[key] = len(values)
                new = set(os.listdir(prefix.path)) - names
                self.assertEqual([], [name for name in new if not LEFT_BY_A_KILL.match(name)])
                if number % WINE_EVERY == WINE_EVERY - 1:
                    self.assert_wine_shows(prefix, key, len(values))
        for key, count in kept.items():
            self.assertEqual(count, len(self.values_of(prefix, key)), key)
        # The next write that ends removes what the killed ones left, and one
        # left for certain.
        with open(os.path.join(prefix.path, ".user.reg.vesk-123456"), "wb") as left:
            left.write(b"WINE REGISTRY Version 2\n")
        self.assertEqual(0, prefix.vesk(r"HKCU\Software\Crash", "after", "1").status)
        self.assertEqual([], [name for name in os.listdir(prefix.path)
                              if LEFT_BY_A_KILL.match(name)])


globals().update(for_each_arch(KillCases))
