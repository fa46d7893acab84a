"""How the `swivel` command's entries reach worker processes (`--jobs`) or a Dask cluster
(`--scheduler`), installed as `_swivel_parallel`.

This is transport only. The command runs the module as "__main__" as the one-process run
does: the command line, the listing and every refusal are its own statements. It then hands
the entries to `prepare(...)`'s runner, whose `run(plan)` yields the results in listing
order, (position, lines, ending); the command prints the lines (and, where the workers
cannot reach the output directory, writes the copies and moves the inputs) with its own
statements. A worker processes its entries with the same statements, through the private
module `_swivel_engine`, and renders a failure as the host's traceback display does, so a
run ends alike in every mode. The texts here are only this transport's own: a worker that
died or could not start, a scheduler that cannot be reached.

Written for every host the module supports (2.7 and 3.x).
"""

from __future__ import print_function

import errno
import os
import pickle
import select
import shutil
import signal
import sys
import tempfile
import time
import traceback

# Seconds to reach a scheduler before the run is given up, with nothing made.
CONNECT_TIMEOUT = 10

# Seconds of work a batch of entries should hold: enough that handing it out and collecting
# its lines costs the command far less than the batch costs a worker (a pipe message to a
# worker process, a task of the cluster, which costs the command about a millisecond), few
# enough that the run's end is not held up by one long batch.
PROCESS_BATCH_SECONDS = 0.2
TASK_BATCH_SECONDS = 1.0
LARGEST_BATCH = 5000


def prepare(jobs, scheduler, storage):
    """The runner for `--jobs` (`jobs` workers, -1 for one per core) or `--scheduler`, or None
    when the run cannot start (said on standard error)."""
    if scheduler is None:
        return Workers(available_cores() if jobs < 0 else jobs)
    try:
        from distributed import Client
    except ImportError:
        return _refuse('--scheduler needs Dask; install it with pip install "swivel[dask]"')
    try:
        client = Client(scheduler, timeout=CONNECT_TIMEOUT, set_as_default=False)
    except Exception as error:
        return _refuse("cannot reach the Dask scheduler at %s: %s" % (scheduler, error))
    return Cluster(client, storage)


def _refuse(text):
    sys.stderr.write("swivel: error: %s\n" % text)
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


def _freeze_what_lives_on():
    """The objects the command has made so far (the imported libraries, Dask's among them,
    and the listing) live until the run ends: the collector leaves them out of its passes,
    which would otherwise walk all of them again and again as the results come in."""
    import gc
    if hasattr(gc, "freeze"):  # 3.7 and later
        gc.collect()
        gc.freeze()


def _settings(plan):
    """What a worker's namespace needs of the command's set-up."""
    return (plan["in_dir"], plan["out_dir"], plan["interval_angle"], plan["num"])


class _Order(object):
    """Results in listing order: each yielded once every earlier entry's is, the run ending
    at the first entry with an ending (a failure)."""

    def __init__(self, count):
        self.count = count
        self.head = 0
        self.held = {}
        self.first_failure = count

    def add(self, result):
        position = result[0]
        self.held[position] = result
        if result[2] is not None:
            self.first_failure = min(self.first_failure, position)

    def lost(self, position, text):
        """An ending of this transport's own at `position` (a worker gone)."""
        if position < self.count and position not in self.held:
            self.add((position, [], "swivel: error: %s\n" % text))

    def ready(self):
        while self.head in self.held:
            result = self.held.pop(self.head)
            self.head += 1
            yield result
            if result[2] is not None:
                self.head = self.count
                return

    @property
    def finished(self):
        return self.head >= self.count


class _Pace(object):
    """Sizes batches from the time that entries have taken so far."""

    def __init__(self, workers, seconds):
        self.workers = workers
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
        share = max(smallest, remaining // self.workers)
        return max(1, min(wanted, share, LARGEST_BATCH))


class _Queue(object):
    """Entries not yet given out, in listing order; an entry whose output names an earlier
    entry also writes waits until that one is complete, so that the later write wins."""

    def __init__(self, plan):
        self.names = plan["names"]
        self.waits = plan["waits"]
        self.next = 0
        self.count = plan["num"]
        self.complete = set()

    def take(self, size, stop):
        """Up to `size` entries from the next one on, none at or after `stop`. An entry
        may wait for one earlier in the same batch, which the worker completes first."""
        batch = []
        first = self.next
        end = min(stop, self.count, self.next + size)
        while self.next < end:
            waits = self.waits[self.next]
            if waits and not all(k in self.complete or k >= first for k in waits):
                break
            batch.append((self.next, self.names[self.next]))
            self.next += 1
        return batch

    @property
    def remaining(self):
        return self.count - self.next


# --- worker processes on this machine -------------------------------------------------------

class _Stop(BaseException):
    """Raised in a worker by SIGTERM, between two steps, so that no file is left half written."""


def _stop(signum, frame):
    raise _Stop()


def _worker(connection, inherited, settings):
    # An interrupt at the terminal reaches the whole process group; the command alone
    # answers it and stops the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # Until the worker is ready, a stop simply ends it: it has written nothing, and an
    # exception raised inside an import would come out as the importer's own ImportError.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    for other in inherited:
        # The command's ends of the other workers' pipes: held here, they would keep a
        # worker waiting for work after the command is gone.
        other.close()
    try:
        try:
            import _swivel_engine
            import cv2
            cv2.setNumThreads(1)
        except Exception:
            connection.send(("broken", traceback.format_exc()))
            sys.exit(1)
        # From here on a stop waits for the step in progress, so that no file is cut short.
        signal.signal(signal.SIGTERM, _stop)
        connection.send(("ready",))
        while True:
            try:
                batch = connection.recv()
            except EOFError:
                break
            if batch is None:
                break
            started = time.time()
            results = _merged(_swivel_engine.run_entries(settings, batch))
            connection.send(("done", results, time.time() - started))
        # Inside the block: a stop that comes before this line is caught below, and one after
        # it ends the process, instead of an exception in the host's exit.
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    except _Stop:
        return
    except (IOError, OSError):
        return  # the command is gone


def _merged(results):
    """The results with each entry's consecutive lines of one statement as one line of their
    texts joined, which the command prints as one: fewer objects to send and to take apart.
    Lines with work left to the command (payloads) stay as they are."""
    merged = []
    for position, lines, ending in results:
        compact = []
        for line in lines:
            if compact and line[3] is None and compact[-1][3] is None and \
                    compact[-1][0] == line[0]:
                compact[-1] = (line[0], compact[-1][1] + "\n" + line[1], line[2], None)
            else:
                compact.append(line)
        merged.append((position, compact, ending))
    return merged


def _describe_end(process):
    code = process.exitcode
    if code is None:
        return "stopped answering"
    if code < 0:
        names = dict((getattr(signal, n), n) for n in dir(signal)
                     if n.startswith("SIG") and not n.startswith("SIG_"))
        return "was killed by signal %d (%s)" % (-code, names.get(-code, "unknown"))
    return "exited with status %d" % code


def _wait(connections):
    while True:
        try:
            return select.select(connections, [], [])[0]
        except (select.error, OSError) as error:  # 2.7 does not retry an interrupted wait
            if error.args[0] != errno.EINTR:
                raise


class _Processes(object):
    """Forked worker processes, each with a pipe to the command."""

    def __init__(self, count, settings):
        import multiprocessing
        context = multiprocessing.get_context("fork") if hasattr(
            multiprocessing, "get_context") else multiprocessing
        self.processes = []
        self.connections = []
        # An interrupt during the forks would leave a child that has not yet ignored it.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            for _ in range(count):
                ours, theirs = context.Pipe()
                process = context.Process(target=_worker,
                                          args=(theirs, list(self.connections), settings))
                process.daemon = True
                process.start()
                theirs.close()
                self.processes.append(process)
                self.connections.append(ours)
        finally:
            signal.signal(signal.SIGINT, previous)

    def stop(self):
        """Ends every worker: each finishes the step it is in, so that no file is cut short."""
        for connection in self.connections:
            try:
                connection.close()
            except (IOError, OSError):
                pass
        for process in self.processes:
            if process.is_alive():
                process.terminate()
        for process in self.processes:
            process.join(10)
            if process.is_alive():
                os.kill(process.pid, signal.SIGKILL)
                process.join()


class Workers(object):
    """`--jobs`: worker processes forked from the command, after its set-up."""

    def __init__(self, count):
        self.count = count

    def run(self, plan):
        if plan["num"] == 0:
            return
        _freeze_what_lives_on()
        processes = _Processes(min(self.count, plan["num"]), _settings(plan))
        try:
            for result in _dispatch(plan, processes):
                yield result
        finally:
            processes.stop()


def _dispatch(plan, processes):
    order = _Order(plan["num"])
    queue = _Queue(plan)
    pace = _Pace(len(processes.processes), PROCESS_BATCH_SECONDS)
    starting = dict(zip(processes.connections, processes.processes))
    idle = {}  # connection -> process, ready for work
    busy = {}  # connection -> (process, batch)

    def first_not_begun():
        return queue.next

    while True:
        for result in order.ready():
            yield result
        if order.finished:
            return
        # Once an entry has failed, nothing after it starts; the entries before it finish.
        while idle:
            batch = queue.take(pace.size(queue.remaining), order.first_failure)
            if not batch:
                break
            connection, process = idle.popitem()
            try:
                connection.send(batch)
            except (IOError, OSError):
                process.join(1)
                order.lost(batch[0][0], "the worker process %d %s while it worked on %r; the "
                           "run stopped there (the files of that input may be incomplete)"
                           % (process.pid, _describe_end(process), batch[0][1]))
                continue
            busy[connection] = (process, batch)
        watched = list(busy) + list(starting) + list(idle)
        if not watched:  # every worker is gone; each one's end is an ending in the order
            order.lost(first_not_begun(), "every worker process has ended")
            continue
        for connection in _wait(watched):
            try:
                message = connection.recv()
            except (EOFError, IOError, OSError):
                message = None
            if connection in busy:
                process, batch = busy.pop(connection)
                if message is None:
                    process.join(1)
                    order.lost(batch[0][0], "the worker process %d %s while it worked on %r; "
                               "the run stopped there (the files of that input may be "
                               "incomplete)" % (process.pid, _describe_end(process),
                                                batch[0][1]))
                    continue
                _, results, seconds = message
                pace.took(len(results), seconds)
                for result in results:
                    order.add(result)
                    if result[2] is None:
                        queue.complete.add(result[0])
                idle[connection] = process
            elif connection in starting:
                process = starting.pop(connection)
                if message is not None and message[0] == "ready":
                    idle[connection] = process
                elif message is not None and message[0] == "broken":
                    process.join(1)
                    order.lost(first_not_begun(), "the worker process %d could not start:\n%s"
                               % (process.pid, message[1].rstrip("\n")))
                    queue.next = order.count
                else:
                    process.join(1)
                    order.lost(first_not_begun(), "the worker process %d %s before it was "
                               "ready for work" % (process.pid, _describe_end(process)))
                    queue.next = order.count
            else:  # an idle worker's pipe is readable only once the worker is gone
                process = idle.pop(connection)
                process.join(1)
                order.lost(first_not_begun(), "the worker process %d %s while it waited for "
                           "work" % (process.pid, _describe_end(process)))
                queue.next = order.count


# --- a Dask cluster -------------------------------------------------------------------------

# What a task is sent for an entry it cannot read itself: its bytes, or a marker for a
# directory or for what cannot be read (a dangling link, say), which the task's copy stands
# for by a link to nothing: the reader then finds no image, and a hand-over moves it, as in
# the command's own directory.
DIRECTORY = "directory"
UNREADABLE = "unreadable"


def run_task(packed):
    """The task a Dask worker runs for a batch of entries, `packed` as _pack_task packs it:
    (results, seconds), or (None, 0)
    when this worker does not see IN_DIR where the command does (a worker that joined after
    the command asked them all; the command then sends the bytes). Without payloads the
    worker reads and writes the directories itself; with them it works on a private copy of
    the batch and sends the copies back."""
    import _swivel_engine
    settings, batch, payloads, in_dir_inode = pickle.loads(packed)
    _single_threaded_opencv()
    started = time.time()
    if payloads is None:
        # Only the directory itself: its entries change as the run hands them over. A store's
        # URL is the same place for every worker, and is not looked for on the local disk.
        if in_dir_inode is not None and _inode(settings[0]) != in_dir_inode:
            return None, 0
        return _merged(_swivel_engine.run_entries(settings, batch)), time.time() - started
    work = tempfile.mkdtemp(prefix="swivel-task-")
    try:
        in_dir = os.path.join(work, "in")
        os.mkdir(in_dir)
        # The strings are compared, as the run compares them: equal ones hand the input over.
        in_place = settings[0] == settings[1]
        out_dir = in_dir if in_place else os.path.join(work, "out")
        if not in_place:
            os.mkdir(out_dir)
        for (_, entry), data in zip(batch, payloads):
            path = os.path.join(in_dir, entry)
            if data == DIRECTORY:
                os.mkdir(path)
            elif data == UNREADABLE:
                os.symlink(os.path.join(work, "nothing"), path)
            else:
                with open(path, "wb") as target:
                    target.write(data)
        results = _swivel_engine.run_entries((in_dir, out_dir) + tuple(settings[2:]), batch)
        for _, lines, _ in results:
            for k, (line, text, out_name, _) in enumerate(lines):
                if line == _swivel_engine.hand_over_line:
                    payload = True  # the command moves its own input
                else:
                    with open(os.path.join(out_dir, out_name), "rb") as source:
                        payload = source.read()
                lines[k] = (line, text, out_name, payload)
        return results, time.time() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _pack_task(settings, batch, payloads, in_dir_inode):
    """A task's arguments as one byte string: Dask looks through lists and tuples of a task's
    arguments for futures, which would cost the command more than the rest of its work for
    an entry."""
    return pickle.dumps((settings, batch, payloads, in_dir_inode), pickle.HIGHEST_PROTOCOL)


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


def _identity(directory):
    """What tells two views of a directory apart: its inode and the inodes, sizes and
    modification times of its first entries. None when it cannot be read."""
    try:
        found = [os.stat(directory).st_ino]
        for entry in sorted(os.listdir(directory))[:8]:
            status = os.lstat(os.path.join(directory, entry))
            found.append((entry, status.st_ino, status.st_size, int(status.st_mtime)))
        return tuple(found)
    except (IOError, OSError):
        return None


def _sees(in_dir, in_dir_identity, probe):
    """On a worker: whether it sees IN_DIR (unless None: a store's), and the command's probe
    in OUT_DIR, as the command does."""
    return (in_dir is None or _identity(in_dir) == in_dir_identity) and \
        (probe is None or os.path.exists(probe))


def _read_payload(path):
    if os.path.isdir(path):
        return DIRECTORY
    try:
        with open(path, "rb") as source:
            return source.read()
    except (IOError, OSError):
        return UNREADABLE


class Cluster(object):
    """`--scheduler`: tasks of several entries on a Dask cluster, as many in flight as keep
    every worker thread busy; a slow task holds back only the printing of later lines."""

    def __init__(self, client, storage):
        self.client = client
        self.storage = storage

    def _workers_share(self, plan, in_dir_identity):
        """Whether every worker sees IN_DIR and OUT_DIR as the command does. OUT_DIR is
        probed by a file of a name of its own, removed at once; IN_DIR only by reading. A
        directory that is a store's URL is not probed: every worker reaches the store."""
        import _swivel_engine
        in_dir, out_dir = plan["in_dir"], plan["out_dir"]
        in_store, out_store = _swivel_engine.is_url(in_dir), _swivel_engine.is_url(out_dir)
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

    def run(self, plan):
        try:
            if plan["num"] == 0:
                return
            _freeze_what_lives_on()
            for result in self._run(plan):
                yield result
        finally:
            self.client.close()

    def _run(self, plan):
        from distributed import as_completed
        import _swivel_engine
        settings = _settings(plan)
        # The bytes of a store's objects never pass through the command: the workers read
        # and write the store themselves, and a local directory beside a URL must be one
        # they see, since no copy of theirs can be sent back into a store.
        in_store = _swivel_engine.is_url(plan["in_dir"])
        with_store = in_store or _swivel_engine.is_url(plan["out_dir"])
        identity = None if in_store else _identity(plan["in_dir"])
        inode = None if in_store else _inode(plan["in_dir"])
        if with_store and self.storage == "send":
            yield (0, [], "swivel: error: --storage send takes local directories only; the "
                   "cluster's workers read and write a store's URL themselves\n")
            return
        if with_store and not self._workers_share(plan, identity):
            yield (0, [], "swivel: error: the cluster's workers do not see the local "
                   "directory of this run as this machine does; beside a store's URL, it must "
                   "be one they share\n")
            return
        shared = with_store or self.storage == "shared" or (
            self.storage == "auto" and self._workers_share(plan, identity))
        threads = sum(self.client.nthreads().values()) or 1
        order = _Order(plan["num"])
        queue = _Queue(plan)
        pace = _Pace(threads, TASK_BATCH_SECONDS)
        in_flight = {}  # future -> batch
        pending = as_completed(loop=self.client.loop)

        def room_to_hold():
            # Completed entries held for the order: a slow task lets the others go on while
            # as many entries as twice the tasks in flight hold wait for it (as many as they
            # hold where the copies' bytes come back), so that memory follows the work in
            # flight, not the number of inputs.
            batch = max(1, pace.size(queue.remaining))
            return len(order.held) < (4 if shared else 2) * threads * batch

        def submit(batch, send):
            payloads = None
            if send:
                payloads = [_read_payload(os.path.join(plan["in_dir"], entry))
                            for _, entry in batch]
            future = self.client.submit(run_task, _pack_task(settings, batch, payloads, inode),
                                        pure=False)
            in_flight[future] = (batch, send)
            pending.add(future)

        try:
            while True:
                for result in order.ready():
                    yield result
                if order.finished:
                    return
                while len(in_flight) < 2 * threads and room_to_hold():
                    batch = queue.take(pace.size(queue.remaining), order.first_failure)
                    if not batch:
                        break
                    submit(batch, not shared)
                if not in_flight:  # nothing left to wait for, yet an entry has no result
                    order.lost(order.head, "the cluster returned no result for an input")
                    continue
                future = next(pending)
                batch, send = in_flight.pop(future)
                try:
                    results, seconds = future.result()
                except Exception as error:
                    order.lost(batch[0][0], "the Dask task for %r failed: %s: %s" % (
                        os.path.join(plan["in_dir"], batch[0][1]), type(error).__name__,
                        error))
                    continue
                if results is None and with_store:  # a worker that joined since the probe
                    order.lost(batch[0][0], "a worker of the cluster does not see %s as this "
                               "machine does" % plan["in_dir"])
                    continue
                if results is None:  # a worker that does not see the files: sent again
                    submit(batch, True)
                    continue
                pace.took(len(results), seconds)
                for result in results:
                    order.add(result)
                    if result[2] is None:
                        queue.complete.add(result[0])
        finally:
            for future in in_flight:
                future.cancel()
