"""The one scheduling loop of the parallel modes: batches of entries handed to a transport
(`transport.Transport`), sized from the time entries have taken, and the results yielded in
listing order. It knows no concrete transport: `runner` chooses one and hands it here.
"""

from __future__ import absolute_import

from _swivel_command.protocol import Batch, Result, error_ending
from _swivel_command.transport import Lost

LARGEST_BATCH = 5000


class Order(object):
    """Results in listing order: each yielded once every earlier entry's is, the run ending
    at the first entry with an ending (a failure)."""

    def __init__(self, count):
        self.count = count
        self.head = 0
        self.held = {}
        self.first_failure = count

    def add(self, result):
        self.held[result.position] = result
        if result.ending is not None:
            self.first_failure = min(self.first_failure, result.position)

    def lost(self, position, text):
        """An ending of the transport's own at `position` (a worker gone)."""
        if position < self.count and position not in self.held:
            self.add(Result(position, [], error_ending(text)))

    def ready(self):
        while self.head in self.held:
            result = self.held.pop(self.head)
            self.head += 1
            yield result
            if result.ending is not None:
                self.head = self.count
                return

    @property
    def finished(self):
        return self.head >= self.count


class Pace(object):
    """Sizes batches from the time that entries have taken so far, so that every slot is kept
    busy and all of them end together.

    Until an entry's time is known, a batch is a single entry, one for each of the `slots`
    (a probe each), and no more: a slot's second probe would only pay a batch's costs once
    more. Then each batch is what is left divided among the batches that can be out at once
    (`depth` for each slot: the one a slot works on and those queued behind it), as guided
    self-scheduling does: the batches shrink as the run nears its end, so that the last ones
    end about together. Never more than `seconds` of work, and never less than `least`
    seconds (a tenth of `seconds` unless given), which would only multiply the batches."""

    def __init__(self, slots, seconds, depth=1, least=None):
        self.slots = slots
        self.seconds = seconds
        self.depth = depth
        self.least = 0.1 * seconds if least is None else least
        self.per_entry = None
        self.probes = 0

    def took(self, entries, seconds):
        # A worker's first batch also pays for its start (the imports, on a cluster's worker),
        # and a probe for a batch's own costs: a quicker batch is believed at once, a slower
        # one only in part.
        if entries:
            observed = seconds / entries
            if self.per_entry is None or observed < self.per_entry:
                self.per_entry = observed
            else:
                self.per_entry = 0.7 * self.per_entry + 0.3 * observed

    def sent(self):
        """A batch of the size given last has gone out."""
        if self.per_entry is None:
            self.probes += 1

    def size(self, remaining):
        """Entries for the next batch; 0 once every slot has had its probe while no entry's
        time is known yet."""
        if self.per_entry is None:
            return 1 if self.probes < self.slots else 0
        per_entry = max(self.per_entry, 1e-6)
        wanted = int(self.seconds / per_entry)
        smallest = max(1, int(self.least / per_entry))
        share = max(smallest, remaining // (self.slots * self.depth))
        return max(1, min(wanted, share, LARGEST_BATCH))


class Queue(object):
    """Entries not yet given out, in listing order; an entry whose output names an earlier
    entry also writes waits until that one is complete, so that the later write wins."""

    def __init__(self, names, waits):
        self.names = names
        self.waits = waits
        self.next = 0
        self.count = len(names)
        self.complete = set()

    def take(self, size, stop):
        """Up to `size` entries from the next one on, none at or after `stop`. An entry
        may wait for one earlier in the same batch, which the worker completes first."""
        entries = []
        first = self.next
        end = min(stop, self.count, self.next + size)
        while self.next < end:
            waits = self.waits[self.next]
            if waits and not all(k in self.complete or k >= first for k in waits):
                break
            entries.append((self.next, self.names[self.next]))
            self.next += 1
        return entries

    def close(self):
        """No entry is handed out any more."""
        self.next = self.count

    @property
    def remaining(self):
        return self.count - self.next


def _sized_by_shards(pace, queue, settings, slots):
    """The size of the next batch: the pace's, and with --shards ended where
    `shards.Layout.batch_end` says, so that a worker makes whole shards and few parts are
    written."""
    if getattr(settings, "shards", None) is None:
        return lambda: pace.size(queue.remaining)
    from _swivel_command.shards import layout_of
    step = settings.interval_angle if settings.sweeps_by_step else None
    layout = layout_of(settings, queue.count, step)

    def size():
        first = queue.next
        paced = pace.size(queue.remaining)
        return paced and layout.batch_end(first, paced, slots) - first
    return size


def schedule(transport, settings, names, waits):
    """Each entry's `protocol.Result` in listing order, the entries of `names` handed out in
    batches through `transport`; `waits[k]`: the earlier positions that entry k waits for."""
    refused = transport.start(settings)
    if refused is not None:
        yield Result(0, [], error_ending(refused))
        return
    order = Order(settings.num)
    queue = Queue(names, waits)
    pace = Pace(transport.slots, transport.batch_seconds, transport.depth,
                transport.least_seconds)
    batch_size = _sized_by_shards(pace, queue, settings, transport.slots)

    def apply(events):
        for event in events:
            if isinstance(event, Lost):
                order.lost(queue.next if event.position is None else event.position,
                           event.text)
                if event.final:
                    queue.close()
                continue
            pace.took(len(event.results), event.seconds)
            for result in event.results:
                order.add(result)
                if result.ending is None:
                    queue.complete.add(result.position)

    while True:
        for result in order.ready():
            yield result
        if order.finished:
            return
        # Once an entry has failed, nothing after it starts; the entries before it finish.
        while transport.room(len(order.held), batch_size()):
            entries = queue.take(batch_size(), order.first_failure)
            if not entries:
                break
            pace.sent()
            apply(transport.send(Batch(settings, entries)))
        if not transport.waiting():  # nothing out, yet an entry has no result
            order.lost(order.head, transport.idle_text)
            continue
        apply(transport.wait())
