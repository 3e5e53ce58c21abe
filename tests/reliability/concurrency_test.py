#!/usr/bin/env python3
"""Many vesk processes on one store at once: 8 writers, each running vesk 100
times to write one value, and 4 listers listing the key all the while, all
starting together on a store that does not exist yet. Every run succeeds,
every listing is whole and consistent, and every value written is kept."""

import threading
import unittest

from store_session import StoreSession, parse_listing, main

WRITERS = 8
VALUES_PER_WRITER = 100
LISTERS = 4
KEY = "HKCU\\Stress"


def value_name(writer, index):
    return "w%d_%03d" % (writer, index)


def value_text(name):
    """A text that names its value, so a listing line shows which it belongs
    to, and whose length varies."""
    return name + ":" + "x" * (len(name) * 7 % 61)


class ConcurrencyTest(unittest.TestCase):
    def setUp(self):
        self.store = StoreSession()
        self.addCleanup(self.store.close)
        self.failures = []
        self.lock = threading.Lock()

    def fail_later(self, what):
        with self.lock:
            self.failures.append(what)

    def check_listing(self, run):
        """A listing taken while the writers run: it succeeded, and each value
        line is one that some writer wrote, whole, listed once, and each
        writer's values come in the order that writer made them."""
        if run.status != 0 or run.err:
            self.fail_later(run)
            return
        _, values = parse_listing(run.out)
        seen = set()
        last = {}
        for name, text in values:
            if name in seen or text != "(STRING) " + value_text(name):
                self.fail_later("listing line %r = %r in %r" % (name, text, run))
                return
            seen.add(name)
            writer, index = (int(part) for part in name[1:].split("_"))
            if index <= last.get(writer, -1):
                self.fail_later("%s listed after w%d_%03d" % (name, writer, last[writer]))
            last[writer] = index

    def writer(self, number, start):
        start.wait()
        run = self.store.run("-c", KEY)
        if run.status != 0 or run.err:
            self.fail_later(run)
        for index in range(VALUES_PER_WRITER):
            name = value_name(number, index)
            run = self.store.run(KEY, name, value_text(name))
            if run.status != 0 or run.out or run.err:
                self.fail_later(run)

    def lister(self, start, writers_done):
        start.wait()
        listings = 0
        while not writers_done.is_set() or listings < 5:
            # The root key is there from the first run on; the writers' key
            # only once one of them has made it.
            run = self.store.run("HKCU")
            if run.status != 0 or run.err:
                self.fail_later(run)
            elif b"Stress\\\n" in run.out:
                self.check_listing(self.store.run(KEY))
            listings += 1

    def test_writers_and_listers_at_once_keep_every_value(self):
        start = threading.Barrier(WRITERS + LISTERS)
        writers_done = threading.Event()
        writers = [threading.Thread(target=self.writer, args=(n, start)) for n in range(WRITERS)]
        listers = [threading.Thread(target=self.lister, args=(start, writers_done))
                   for _ in range(LISTERS)]
        for thread in writers + listers:
            thread.start()
        for thread in writers:
            thread.join()
        writers_done.set()
        for thread in listers:
            thread.join()
        self.assertEqual([], self.failures[:10])

        final = self.store.run(KEY)
        self.assertEqual((0, b""), (final.status, final.err))
        _, values = parse_listing(final.out)
        expected = {value_name(w, i) for w in range(WRITERS) for i in range(VALUES_PER_WRITER)}
        self.assertEqual(WRITERS * VALUES_PER_WRITER, len(values))
        self.assertEqual(expected, {name for name, _ in values})
        self.check_listing(final)
        self.assertEqual([], self.failures[:10])
        self.assertEqual("ok", self.store.integrity())


if __name__ == "__main__":
    main()
