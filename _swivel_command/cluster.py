"""`--scheduler`: the transport of a Dask cluster. Each batch is one task; the workers read
and write the directories themselves where they see them as the command does, and are sent
the inputs' bytes (sending back the copies' bytes) where they don't."""

from __future__ import absolute_import

import os
import pickle
import shutil
import tempfile
import time
import uuid

from _swivel_command.protocol import Batch, merged
from _swivel_command.transport import Done, Lost, Transport
from _swivel_command.urls import is_url

# Seconds to reach a scheduler before the run is given up, with nothing made.
CONNECT_TIMEOUT = 10

# Seconds of work a task should hold: a task costs the command about a millisecond, and the
# run's end is not held up by one long task. Toward the end tasks shrink to no fewer than
# LEAST_SECONDS, a few times what a task costs its worker besides its entries (its way
# through the scheduler, its arguments, the look at the run's stop).
BATCH_SECONDS = 1.0
LEAST_SECONDS = 0.03

# Tasks out at once for each worker thread: one at work, one waiting behind it on the worker,
# which begins it as soon as the first ends, where a task sent only then would come a round
# trip through the scheduler later.
DEPTH = 2

# Seconds a run that ends (by a failure, an interrupt or a stop signal) waits for the tasks in
# flight to stop, each between two entries, before it cancels what is left and exits. A task
# looks at the run's stop at most every STOP_CHECK_SECONDS, before an entry.
STOP_SECONDS = 30
STOP_CHECK_SECONDS = 0.2

# What a task is sent for an entry it cannot read itself: its bytes, or a marker for a
# directory or for what cannot be read (a dangling link, say), which the task's copy stands
# for by a link to nothing: the reader then finds no image, and a hand-over moves it, as in
# the command's own directory.
DIRECTORY = "directory"
UNREADABLE = "unreadable"


def connect(scheduler, storage):
    """The transport over the cluster whose scheduler listens at `scheduler`; raises
    ImportError without Dask, and the client's error when the scheduler cannot be reached."""
    from distributed import Client
    return Cluster(Client(scheduler, timeout=CONNECT_TIMEOUT, set_as_default=False), storage)


def run_task(packed):
    """The task a Dask worker runs for a batch, `packed` as _pack_task packs it: (results,
    seconds), or (None, 0) when this worker does not see IN_DIR where the command does (a
    worker that joined after the command asked them all; the command then sends the bytes).
    Without payloads the worker reads and writes the directories itself; with them it works
    on a private copy of the batch and sends the copies back."""
    import _swivel_engine
    batch, payloads, in_dir_inode, stop_name = pickle.loads(packed)
    _single_threaded_opencv()
    started = time.time()
    settings = batch.settings
    stop = _StopFlag(stop_name)
    if payloads is None:
        # Only the directory itself: its entries change as the run hands them over. A store's
        # URL is the same place for every worker, and is not looked for on the local disk.
        if in_dir_inode is not None and _inode(settings.in_dir) != in_dir_inode:
            return None, 0
        return merged(_run_until_stopped(_swivel_engine, batch, stop)), time.time() - started
    work = tempfile.mkdtemp(prefix="swivel-task-")
    try:
        in_dir = os.path.join(work, "in")
        os.mkdir(in_dir)
        # The strings are compared, as the run compares them: equal ones hand the input over.
        in_place = settings.in_dir == settings.out_dir
        out_dir = in_dir if in_place else os.path.join(work, "out")
        if not in_place:
            os.mkdir(out_dir)
        for (_, entry), data in zip(batch.entries, payloads):
            path = os.path.join(in_dir, entry)
            # A tree's entry (cats/tabby.png) lies in its folder, and so do its copies.
            folder = os.path.dirname(entry)
            for base in set((in_dir, out_dir)) if folder else ():
                if not os.path.isdir(os.path.join(base, folder)):
                    os.makedirs(os.path.join(base, folder))
            if data == DIRECTORY:
                os.mkdir(path)
            elif data == UNREADABLE:
                os.symlink(os.path.join(work, "nothing"), path)
            else:
                with open(path, "wb") as target:
                    target.write(data)
        private = Batch(settings.with_directories(in_dir, out_dir), batch.entries)
        results = _run_until_stopped(_swivel_engine, private, stop)
        for result in results:
            for k, line in enumerate(result.lines):
                if line.hand_over:
                    payload = True  # the command moves its own input
                else:
                    with open(os.path.join(out_dir, line.out_name), "rb") as source:
                        payload = source.read()
                result.lines[k] = line._replace(payload=payload)
        return results, time.time() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)


class _StopFlag(object):
    """On a worker: whether the command has ended its run (the cluster's Event of the run's
    name, set by `Cluster.close`), asked at most every STOP_CHECK_SECONDS."""

    def __init__(self, name):
        self.name = name
        self.event = None
        self.asked = 0.0

    def __call__(self):
        now = time.time()
        if now - self.asked < STOP_CHECK_SECONDS:
            return False
        self.asked = now
        from distributed import Event
        if self.event is None:
            self.event = Event(self.name)
        return self.event.is_set()


def _run_until_stopped(engine, batch, stop):
    """The batch's entries in one call of the engine, none after a failed one and none once
    the run is stopped: a task of a run that has ended writes nothing more after the entry it
    is in."""
    return engine.run_entries(batch, lambda position: not stop())


def _pack_task(batch, payloads, in_dir_inode, stop_name):
    """A task's arguments as one byte string: Dask looks through lists and tuples of a task's
    arguments for futures, which would cost the command more than the rest of its work for
    an entry."""
    return pickle.dumps((batch, payloads, in_dir_inode, stop_name), pickle.HIGHEST_PROTOCOL)


def _single_threaded_opencv():
    """A cluster's workers run as many tasks at once as they have threads: OpenCV's own thread
    pool in each would take cores that other tasks need, as it would in `--jobs` workers."""
    import cv2
    if cv2.getNumThreads() != 1:
        cv2.setNumThreads(1)


def _inode(directory):
    try:
        return os.stat(directory).st_ino
    except (IOError, OSError):
        return None


# How many of a directory's entries tell two views of it apart.
_SAMPLED_ENTRIES = 32


def _identity(directory):
    """What tells two views of a directory apart: its inode and the names and inodes of its
    first entries. Sizes and times are left out, and one entry's match is enough (see
    `_same_directory`): a folder that a run is starting in changes as it is looked at (a
    killed run's partial files removed, its workers' last copies landing), and neither a
    write nor a rename gives a file another inode. None when it cannot be read."""
    try:
        found = [os.stat(directory).st_ino]
        for entry in sorted(os.listdir(directory))[:_SAMPLED_ENTRIES]:
            found.append((entry, os.lstat(os.path.join(directory, entry)).st_ino))
        return tuple(found)
    except (IOError, OSError):
        return None


def _same_directory(directory, identity):
    """Whether `directory` here is the one of the command's `identity`: the same inode, and
    (unless it was empty) one of the sampled entries found under its name with its inode."""
    try:
        if os.stat(directory).st_ino != identity[0]:
            return False
    except (IOError, OSError):
        return False
    for entry, inode in identity[1:]:
        try:
            if os.lstat(os.path.join(directory, entry)).st_ino == inode:
                return True
        except (IOError, OSError):
            pass
    return len(identity) == 1


def _sees(in_dir, in_dir_identity, probe):
    """On a worker: whether it sees IN_DIR (unless None: a store's), and the command's probe
    in OUT_DIR, as the command does."""
    return (in_dir is None or _same_directory(in_dir, in_dir_identity)) and \
        (probe is None or os.path.exists(probe))


def _read_payload(path):
    if os.path.isdir(path):
        return DIRECTORY
    try:
        with open(path, "rb") as source:
            return source.read()
    except (IOError, OSError):
        return UNREADABLE


class Cluster(Transport):
    """Tasks of several entries, as many in flight as keep every worker thread busy; a slow
    task holds back only the printing of later lines."""

    batch_seconds = BATCH_SECONDS
    least_seconds = LEAST_SECONDS
    depth = DEPTH
    idle_text = "the cluster returned no result for an input"

    def __init__(self, client, storage):
        self.client = client
        self.storage = storage
        self.slots = 1
        self.in_flight = {}  # future -> (batch, sent)
        self.unsent = []  # batches handed out, sent as tasks once the loop waits
        self.pending = None
        # The name of the run's stop: the cluster's Event that its tasks look at.
        self.stop_name = "swivel-stop-%s" % uuid.uuid4().hex
        self.closed = False

    def _workers_share(self, settings, in_dir_identity):
        """Whether every worker sees IN_DIR and OUT_DIR as the command does. OUT_DIR is
        probed by a file of a name of its own, removed at once; IN_DIR only by reading. A
        directory that is a store's URL is not probed: every worker reaches the store."""
        in_dir, out_dir = settings.in_dir, settings.out_dir
        in_store, out_store = is_url(in_dir), is_url(out_dir)
        if in_store and out_store:
            return True
        if in_dir_identity is None and not in_store:
            return False
        probe = None
        try:
            if not out_store and (in_store or
                                  os.path.realpath(out_dir) != os.path.realpath(in_dir)):
                descriptor, probe = tempfile.mkstemp(prefix=".swivel-probe-", dir=out_dir)
                os.close(descriptor)
            answers = self.client.run(_sees, None if in_store else in_dir, in_dir_identity,
                                      probe)
        except (IOError, OSError):
            return False
        finally:
            if probe is not None:
                try:
                    os.remove(probe)
                except (IOError, OSError):
                    pass
        return bool(answers) and all(answers.values())

    def start(self, settings):
        from distributed import as_completed
        self.in_dir = settings.in_dir
        # The bytes of a store's objects never pass through the command: the workers read
        # and write the store themselves, and a local directory beside a URL must be one
        # they see, since no copy of theirs can be sent back into a store.
        in_store = is_url(settings.in_dir)
        self.with_store = in_store or is_url(settings.out_dir)
        identity = None if in_store else _identity(settings.in_dir)
        self.inode = None if in_store else _inode(settings.in_dir)
        if self.with_store and self.storage == "send":
            return ("--storage send takes local directories only; the cluster's workers read "
                    "and write a store's URL themselves")
        if self.with_store and not self._workers_share(settings, identity):
            return ("the cluster's workers do not see the local directory of this run as this "
                    "machine does; beside a store's URL, it must be one they share")
        self.shared = self.with_store or self.storage == "shared" or (
            self.storage == "auto" and self._workers_share(settings, identity))
        if settings.masks is not None and not self.shared:
            return ("--masks needs cluster workers that see IN_DIR, OUT_DIR and the masks' "
                    "folders (a shared file system, or a store's URL): the copies of the masks "
                    "are not sent back")
        if settings.shards is not None and not self.shared:
            return ("--shards needs cluster workers that see IN_DIR and OUT_DIR (a shared file "
                    "system, or a store's URL): each worker packs the copies it makes, which "
                    "are not sent back")
        if settings.resume and not self.shared:
            return ("--resume needs cluster workers that see IN_DIR and OUT_DIR (a shared file "
                    "system, or a store's URL): a worker sent the inputs cannot see which "
                    "copies exist")
        self.slots = sum(self.client.nthreads().values()) or 1
        self.pending = as_completed(loop=self.client.loop)
        return None

    def room(self, held, size):
        # Completed entries held for the order: a slow task lets the others go on while as
        # many entries as twice the tasks in flight hold wait for it (as many as they hold
        # where the copies' bytes come back), so that memory follows the work in flight,
        # not the number of inputs.
        return len(self.in_flight) + len(self.unsent) < self.depth * self.slots and \
            held < (4 if self.shared else 2) * self.slots * max(1, size)

    def _submit(self, batches, send):
        """The batches as tasks, in one request: the scheduler takes a request's tasks in one
        pass, where a request for each would cost it a pass each."""
        packed = []
        for batch in batches:
            payloads = None
            if send:
                payloads = [_read_payload(os.path.join(self.in_dir, entry))
                            for _, entry in batch.entries]
            packed.append(_pack_task(batch, payloads, self.inode, self.stop_name))
        for future, batch in zip(self.client.map(run_task, packed, pure=False), batches):
            self.in_flight[future] = (batch, send)
            self.pending.add(future)

    def send(self, batch):
        # Sent with the others that the loop hands out before it waits.
        self.unsent.append(batch)
        return []

    def waiting(self):
        return bool(self.in_flight or self.unsent)

    def wait(self):
        # Every task that has ended by now, its results fetched in one request: a request
        # for each goes through the scheduler (a round trip that a run's small last tasks
        # would otherwise queue up behind), and the tasks they answer wait for the next.
        # Where the copies' bytes come back, one task's at a time: the command holds no more
        # than one task's copies.
        if self.unsent:
            self._submit(self.unsent, not self.shared)
            self.unsent = []
        ended = self.pending.next_batch() if self.shared else [next(self.pending)]
        finished = [future for future in ended if future.status == "finished"]
        try:
            outcomes = dict(zip(finished, self.client.gather(finished)))
        except Exception:
            outcomes = {}  # each asked for alone below, which says which one failed
        events = []
        for future in ended:
            events.extend(self._answer(future, outcomes))
        return events

    def _answer(self, future, outcomes):
        batch, _ = self.in_flight.pop(future)
        position, entry = batch.entries[0]
        try:
            results, seconds = outcomes[future] if future in outcomes else future.result()
        except Exception as error:
            return [Lost(position, "the Dask task for %r failed: %s: %s" % (
                os.path.join(self.in_dir, entry), type(error).__name__, error), False)]
        if results is None and self.with_store:  # a worker that joined since the probe
            return [Lost(position, "a worker of the cluster does not see %s as this machine "
                         "does" % self.in_dir, False)]
        if results is None:  # a worker that does not see the files: sent again
            self._submit([batch], True)
            return []
        return [Done(batch, results, seconds)]

    def close(self):
        """Stops the run's tasks and waits, up to STOP_SECONDS, until none of them can still
        write: a task that has begun finishes the entry it is in and stops; one that has not
        begun stops at once. What is left after the bound is cancelled."""
        if self.closed:
            return
        self.closed = True
        futures = list(self.in_flight)
        self.in_flight, self.unsent = {}, []
        try:
            if futures:
                from distributed import Event
                Event(self.stop_name, client=self.client).set()
                deadline = time.time() + STOP_SECONDS
                while not all(future.done() for future in futures) and \
                        time.time() < deadline:
                    time.sleep(0.05)
        except Exception:
            pass  # a scheduler gone, or the bound passed: nothing more can be done from here
        finally:
            for future in futures:
                future.cancel()
            self.client.close()
