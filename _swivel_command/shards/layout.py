"""Which copies each shard of a run holds: the copy `k` of the entry at `position` is the run's
copy number `position * copies_per_entry + k`, and shard `s` holds the copy numbers
[s * size, (s + 1) * size), whatever the mode and the number of workers."""

from __future__ import absolute_import, print_function

import re

KINDS = ("tar", "parquet")
DEFAULT_SIZE = 1000
SHARD_FORMAT = "shard-%06d"
SHARD_NAME = re.compile(r"^shard-([0-9]{6,})\.(tar|parquet)$")


class Layout(object):
    """The shards of a run of `entries` entries with `copies_per_entry` copies each."""

    def __init__(self, kind, size, entries, copies_per_entry):
        if kind not in KINDS:
            raise ValueError("no shard kind %r" % (kind,))
        self.kind, self.size = kind, int(size)
        self.entries, self.copies_per_entry = int(entries), int(copies_per_entry)

    @property
    def extension(self):
        return "." + self.kind

    @property
    def copies(self):
        return self.entries * self.copies_per_entry

    @property
    def count(self):
        return -(-self.copies // self.size)

    def name(self, shard):
        return SHARD_FORMAT % shard + self.extension

    def shard_of(self, position, k):
        return (position * self.copies_per_entry + k) // self.size

    def copy_range(self, shard):
        """[first, end) of the copy numbers of `shard`."""
        return shard * self.size, min((shard + 1) * self.size, self.copies)

    def entry_range(self, shard):
        """(first, last) positions of the entries with a copy in `shard`."""
        first, end = self.copy_range(shard)
        return first // self.copies_per_entry, (end - 1) // self.copies_per_entry

    def batch_end(self, first, size, slots):
        """Where a batch of the parallel modes from `first`, of `size` entries by its pace,
        ends: at the first entry of the next shard that begins after it while a shard a slot
        is left, so that a worker makes each shard of its batch whole; in the last shards, after
        at least a slot's share of a shard, so that every slot has work to the run's end and a
        shard is joined from about a part a slot."""
        slots = max(1, slots)
        end = min(self.entries, first + size)
        if first >= self.entries:
            return end
        if self.count - self.shard_of(first, 0) <= slots:
            share = -(-self.size // (self.copies_per_entry * slots))
            return min(self.entries, max(end, first + share))
        shard = -(-end * self.copies_per_entry // self.size)
        return max(end, min(self.entries, shard * self.size // self.copies_per_entry))

    def shards_of_entry(self, position):
        first = position * self.copies_per_entry
        return range(first // self.size, (first + self.copies_per_entry - 1) // self.size + 1)


def layout_of(settings, entries, step):
    """The layout of a run of `entries` entries (the listing's length) by these settings;
    `step`, STEP's value where the copies are the sweep's."""
    if settings.angles is not None:
        per = len(settings.angles)
    elif settings.random_count is not None:
        per = settings.random_count
    else:
        per = -(-360 // int(step))
    return Layout(settings.shards, settings.shard_size, entries, per)


def plan_lines(layout, copy_names):
    """The dry run's lines of the shards: each with its copies' count and its first and last
    copy. `copy_names(position)` gives an entry's copy names in order."""
    lines = []
    for shard in range(layout.count):
        first, end = layout.copy_range(shard)
        per = layout.copies_per_entry
        first_name = copy_names(first // per)[first % per]
        last_name = copy_names((end - 1) // per)[(end - 1) % per]
        count = end - first
        lines.append("%s: %d %s, %s ... %s" % (layout.name(shard), count,
                                               "copy" if count == 1 else "copies", first_name,
                                               last_name))
    return lines


def expected_counts(layout, skipped, kept=()):
    """shard -> its sample count: every copy of its range but those of the `skipped` entries;
    the `kept` shards (a resumed run's) are left out, to be counted from their bytes."""
    counts = {}
    for shard in range(layout.count):
        if shard in kept:
            continue
        first, end = layout.copy_range(shard)
        counts[shard] = end - first
    per = layout.copies_per_entry
    for position in skipped:
        for k in range(per):
            shard = layout.shard_of(position, k)
            if shard in counts:
                counts[shard] -= 1
    return counts
