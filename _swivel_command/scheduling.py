"""The one scheduling loop of the parallel modes: batches of entries handed to a transport,
sized from the time entries have taken, and the results yielded in listing order.

A transport is how batches reach workers: `processes.Processes` (`--jobs`) and
`cluster.Cluster` (`--scheduler`). It knows nothing of images or of the order of the run;
the loop knows nothing of how a batch travels. What a transport gives the loop:

    slots                the batches it works on at once (for the batch size)
    batch_seconds        the work a batch should hold
    start(settings)      before the first batch, once the command's set-up is done; None,
                         or the text of an error that ends the run before anything is sent
    room(held, size)     whether another batch of `size` entries may go out now, with
                         `held` completed entries waiting for an earlier one
    send(batch)          hands a `protocol.Batch` out; returns a list of events
    waiting()            whether a batch is out or a worker may still answer
    wait()               blocks until something happens; returns a list of events
    idle_text            the error when nothing is out and nothing can answer
    close()              ends its workers (each between two files); may be called again

An event is `Done(batch, results, seconds)` or `Lost(position, text, final)`: an ending of
the transport's own at `position` (None: the first entry not handed out yet), after which no
entry is handed out at all when `final`.
"""

from __future__ import absolute_import

import os
import signal
import sys
from collections import namedtuple

from _swivel_command.protocol import Batch, Result, error_ending

LARGEST_BATCH = 5000

Done = namedtuple("Done", "batch results seconds")
Lost = namedtuple("Lost", "position text final")


def prepare(settings):
    """The runner of a parallel run's settings, or None when the run cannot start (said on
    standard error)."""
    if settings.scheduler is None:
        from _swivel_command.processes import Processes
        jobs = available_cores() if settings.jobs < 0 else settings.jobs
        return Runner(Processes(jobs))
    try:
        from _swivel_command.cluster import connect
        transport = connect(settings.scheduler, settings.storage)
    except ImportError:
        return _refuse('--scheduler needs Dask; install it with pip install "swivel[dask]"')
    except Exception as error:
        return _refuse("cannot reach the Dask scheduler at %s: %s" % (settings.scheduler, error))
    return Runner(transport)


def _refuse(text):
    sys.stderr.write(error_ending(text).text)
    return None


def available_cores():
    """The cores this process may run on, which a container or `taskset` may limit below
    the machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Cpus_allowed_list:"):
                    count = 0
                    for part in line.split(":", 1)[1].strip().split(","):
                        low, _, high = part.partition("-")
                        count += int(high or low) - int(low) + 1
                    return count
    except (IOError, OSError, ValueError):
        pass
    import multiprocessing
    return multiprocessing.cpu_count()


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
    """Sizes batches from the time that entries have taken so far."""

    def __init__(self, slots, seconds):
        self.slots = slots
        self.seconds = seconds
        self.per_entry = None

    def took(self, entries, seconds):
        # A worker's first batch also pays for its start (the imports, on a cluster's worker):
        # a quicker batch is believed at once, a slower one only in part.
        if entries:
            observed = seconds / entries
            if self.per_entry is None or observed < self.per_entry:
                self.per_entry = observed
            else:
                self.per_entry = 0.7 * self.per_entry + 0.3 * observed

    def size(self, remaining):
        if self.per_entry is None:
            return 1
        per_entry = max(self.per_entry, 1e-6)
        wanted = int(self.seconds / per_entry)
        # Toward the end, batches shrink so that every worker has a share of what is left,
        # but never below a tenth of the wanted work, which would only multiply the batches.
        smallest = max(1, int(0.1 * self.seconds / per_entry))
        share = max(smallest, remaining // self.slots)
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


def _freeze_what_lives_on():
    """The objects the command has made so far (the imported libraries, Dask's among them,
    and the listing) live until the run ends: the collector leaves them out of its passes,
    which would otherwise walk all of them again and again as the results come in."""
    import gc
    if hasattr(gc, "freeze"):  # 3.7 and later
        gc.collect()
        gc.freeze()


class Stopped(BaseException):
    """Raised in the command by SIGTERM or SIGHUP while a parallel run is under way: the run
    unwinds, its transport stops the workers, and the command exits with `status` (128 plus
    the signal's number, as a shell reports a process that the signal ended)."""

    def __init__(self, signum):
        BaseException.__init__(self, signum)
        self.status = 128 + signum


# The signals that ask a command to end (a kill, a closed terminal); an interrupt has its own
# ending (status 130) in every mode.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


def _raise_stopped(signum, frame):
    raise Stopped(signum)


def _let_be(signum, frame):
    """A stop signal that comes while the run is already ending. A function, not SIG_IGN: a
    signal that the host has noted but not yet handled when the answer becomes SIG_IGN or
    SIG_DFL is raised as "Signal N ignored due to race condition" at some later statement."""


def _set_stop_handlers(handler):
    """Sets `handler` for the stop signals but those the command was started ignoring (`nohup`
    ignores SIGHUP: a run under it goes on when the terminal closes); returns the handlers it
    replaced."""
    return dict((signum, signal.signal(signum, handler)) for signum in STOP_SIGNALS
                if signal.getsignal(signum) != signal.SIG_IGN)


def _restore(handlers):
    """The handlers that were in place, where they are functions of Python's; the default or
    an ignored signal becomes `_let_be` (see there), for the little that is left of the
    command once its run is over."""
    for signum, handler in handlers.items():
        signal.signal(signum, handler if callable(handler) else _let_be)


class Runner(object):
    """What the command's engine calls for a parallel run: `run(settings, names, waits)`
    yields each entry's `protocol.Result` in listing order, `close()` ends the workers."""

    def __init__(self, transport):
        self.transport = transport

    def run(self, settings, names, waits):
        previous = _set_stop_handlers(_raise_stopped)
        try:
            if settings.num:
                _freeze_what_lives_on()
                for result in _schedule(self.transport, settings, names, waits):
                    yield result
        finally:
            self.close()
            _restore(previous)

    def close(self):
        # A second stop signal while the workers are being stopped would leave some running.
        held = _set_stop_handlers(_let_be)
        try:
            self.transport.close()
        finally:
            _restore(held)


def _schedule(transport, settings, names, waits):
    refused = transport.start(settings)
    if refused is not None:
        yield Result(0, [], error_ending(refused))
        return
    order = Order(settings.num)
    queue = Queue(names, waits)
    pace = Pace(transport.slots, transport.batch_seconds)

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
        while transport.room(len(order.held), pace.size(queue.remaining)):
            entries = queue.take(pace.size(queue.remaining), order.first_failure)
            if not entries:
                break
            apply(transport.send(Batch(settings, entries)))
        if not transport.waiting():  # nothing out, yet an entry has no result
            order.lost(order.head, transport.idle_text)
            continue
        apply(transport.wait())
