"""`--jobs`: the transport of worker processes on this machine, each with a pipe to the
command. A worker runs its batches through `_swivel_engine.run_entries`, in a module of its
own, with the one-process run's statements."""

from __future__ import absolute_import

import errno
import mmap
import os
import select
import signal
import struct
import sys
import time

from _swivel_command.memory import budget_for, need_of
from _swivel_command.protocol import merged
from _swivel_command.transport import STOP_SIGNALS, Done, Lost, Transport

# Seconds of work a batch should hold: a pipe message costs the command far less, and the
# run's end is not held up by one long batch. Toward the end batches shrink, so that the
# workers end together, to no fewer than LEAST_SECONDS.
BATCH_SECONDS = 0.2
LEAST_SECONDS = 0.02


class _Stop(BaseException):
    """Raised in a worker by SIGTERM, between two steps, so that no file is left half written."""


def _stop(signum, frame):
    raise _Stop()


def _end_now(signum, frame):
    """A stop once the worker's work is over: the process ends at once. A function, not
    SIG_DFL: a stop that the host has noted but not yet handled when the answer becomes SIG_DFL
    would be raised as "Signal 15 ignored due to race condition" in the host's exit."""
    os._exit(128 + signum)


# Whether this host can hold signals back (3.3 and later).
_CAN_HOLD = hasattr(signal, "pthread_sigmask")

# PR_SET_PDEATHSIG of <linux/prctl.h>: the signal a process gets when its parent ends.
_SET_PARENT_DEATH_SIGNAL = 1

# Each worker's slot in the command's board: the position of the entry it is working on.
_SLOT = struct.Struct("q")


def _libc():
    """The C library the worker runs on, or None where ctypes cannot reach it."""
    try:
        import ctypes
        return ctypes.CDLL(None, use_errno=True)
    except (ImportError, OSError):
        return None


def _end_with_command(command, libc):
    """Ends this worker, at once, when the command that forked it ends, however it ends: a
    command killed by SIGKILL can stop no one. SIGKILL loses nothing: a copy is written under
    a partial name and renamed into place, and a hand-over is one rename. Linux only; elsewhere
    the worker ends at its pipe's end."""
    try:
        libc.prctl(_SET_PARENT_DEATH_SIGNAL, signal.SIGKILL, 0, 0, 0)
    except AttributeError:  # no C library, or no prctl in it
        return
    if os.getppid() != command:  # the command ended before the signal was asked for
        os._exit(1)


# glibc's <malloc.h>: the top of the heap kept free before it is given back, and the size from
# which a block is mapped on its own (and unmapped when freed).
_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3


def _keep_freed_memory(libc):
    """A worker's entries take and free blocks of the same sizes again and again; glibc, left
    to itself in a forked child, gave the heap's top back to the system after most entries and
    faulted it in again at the next (about 400 page faults an input at 640x480, a twentieth of
    the worker's time). Images of 32 MB and more are still mapped on their own and given back
    when freed, and at most 64 MB are kept at the heap's top, beside the memory budget (see
    SMALL_NEED). Elsewhere than glibc the call is missing or does nothing."""
    try:
        libc.mallopt(_M_MMAP_THRESHOLD, 32 << 20)
        libc.mallopt(_M_TRIM_THRESHOLD, 64 << 20)
    except AttributeError:  # no C library, or no mallopt in it
        pass


def _leave_standard_output():
    """The worker's lines go through its pipe: holding the caller's standard output would keep
    a `| tee` or a `communicate()` waiting after the command has gone."""
    try:
        sys.stdout.flush()
    except (IOError, OSError, ValueError, AttributeError):
        pass
    nothing = os.open(os.devnull, os.O_WRONLY)
    os.dup2(nothing, 1)
    os.close(nothing)


def _worker(connection, inherited, command, board, slot, budget):
    libc = _libc()
    _end_with_command(command, libc)
    _keep_freed_memory(libc)
    # An interrupt at the terminal reaches the whole process group; the command alone
    # answers it and stops the workers. A closed terminal's hangup is the command's to answer.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    # Until the worker is ready, a stop simply ends it: it has written nothing, and an
    # exception raised inside an import would come out as the importer's own ImportError.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    if _CAN_HOLD:  # held back by the command while it forked
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
    for other in inherited:
        # The command's ends of every worker's pipe, this one's among them: held here, they
        # would keep a worker waiting for work after the command is gone.
        other.close()
    _leave_standard_output()
    try:
        try:
            _serve(connection, board, slot, budget)
        finally:
            # A stop that comes before this line is caught below, and one after it ends the
            # process, instead of an exception in the host's exit; whatever ended the work
            # (the pipe's end, a stop, a command gone in the middle of a message).
            signal.signal(signal.SIGTERM, _end_now)
    except _Stop:
        return
    except (IOError, OSError):
        return  # the command is gone


def _serve(connection, board, slot, budget):
    try:
        import _swivel_engine
        import cv2
        cv2.setNumThreads(1)
    except Exception:
        import traceback  # only for a worker that cannot start
        connection.send(("broken", traceback.format_exc()))
        sys.exit(1)
    # From here on a stop waits for the step in progress, so that no file is cut short.
    signal.signal(signal.SIGTERM, _stop)
    connection.send(("ready",))
    while True:
        try:
            batch = connection.recv()
        except EOFError:
            return
        if batch is None:
            return
        started = time.time()
        results = _run_entries_in_turn(_swivel_engine, batch, board, slot, budget)
        connection.send(("done", results, time.time() - started))


def _run_entries_in_turn(engine, batch, board, slot, budget):
    """The batch's entries in one call of the engine, which stops after a failed one. Before
    each entry starts, its position is written on the board, so that the command names the
    entry of a worker that dies, and the entry's need is held from the budget before its
    image is decoded: the need of the entry before is kept where it covers this one's
    without exceeding twice it (inputs of one size, as most runs' are, take the budget's lock
    once a batch), else given back and this entry's taken."""
    entries = dict(batch.entries)
    held = [0]  # what this worker holds of the budget
    unchanged = batch.settings.reads_unchanged

    def before_entry(position):
        _SLOT.pack_into(board, slot * _SLOT.size, position)
        if budget:
            if held[0] >= SMALL_NEED:
                _drop_images(engine)
            need = need_of(os.path.join(batch.settings.in_dir, entries[position]),
                           unchanged)
            if not need <= held[0] <= 2 * need:
                budget.give_back(held[0])
                held[0] = 0
                budget.take(need)
                held[0] = need
        return True

    try:
        return merged(engine.run_entries(batch, before_entry))
    finally:
        if budget:
            _drop_images(engine)
            budget.give_back(held[0])


# The need below which an entry's images stay until the next entry's statements replace them,
# as in the one-process run. Let go of first, their pages would go back to the system and be
# taken again by every entry (at 224x224, 120 page faults an input and a sixth of a worker's
# time); what they hold beside the budget meanwhile is small against the half of the
# machine's memory that the budget leaves to it.
SMALL_NEED = 64 << 20

# The names under which an entry's images stay in the worker's module namespace after it.
_IMAGE_NAMES = ("img", "rotated_img")


def _drop_images(engine):
    """Lets go of the entry's images, whose memory is given back to the budget: held until the
    next entry overwrote them, they would take memory that the budget lends to another worker.
    Every entry stores its own before it reads them."""
    module = getattr(engine, "_batch_module", None)
    if module is not None:
        for name in _IMAGE_NAMES:
            module.__dict__.pop(name, None)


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


class Processes(Transport):
    """Worker processes forked from the command once its set-up is done, after the module's
    initialization has returned: a worker holds the command's loaded libraries, and makes
    the module namespace of its entries itself."""

    batch_seconds = BATCH_SECONDS
    least_seconds = LEAST_SECONDS
    idle_text = "every worker process has ended"

    def __init__(self, count):
        self.count = count
        self.processes = []
        self.connections = []  # the command's end of every worker's pipe
        self.starting = {}  # connection -> process, not yet ready
        self.idle = {}      # connection -> process, ready for work
        self.busy = {}      # connection -> (process, batch)
        self.slots = count
        self.slot_of = {}   # process -> its slot on the board
        self.board = None   # shared with the workers: the entry each one is working on

    def start(self, settings):
        import multiprocessing
        context = multiprocessing.get_context("fork") if hasattr(
            multiprocessing, "get_context") else multiprocessing
        # An interrupt during the forks would leave a child that has not yet ignored it; a
        # stop must not reach a child before it has set its own answers: the command's
        # unwinds a run. The stops are held back (delivered to the command after the forks);
        # 2.7, which cannot hold them, forks with their default answers.
        previous = {signal.SIGINT: signal.signal(signal.SIGINT, signal.SIG_IGN)}
        if _CAN_HOLD:
            signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        else:
            for signum in STOP_SIGNALS:
                if signal.getsignal(signum) != signal.SIG_IGN:
                    previous[signum] = signal.signal(signum, signal.SIG_DFL)
        count = min(self.count, settings.num)
        # Anonymous and shared: each forked worker writes its slot, the command reads it.
        self.board = mmap.mmap(-1, max(1, count) * _SLOT.size)
        budget = budget_for(context)
        try:
            for slot in range(count):
                ours, theirs = context.Pipe()
                process = context.Process(target=_worker, args=(
                    theirs, self.connections + [ours], os.getpid(), self.board, slot, budget))
                process.daemon = True
                process.start()
                theirs.close()
                self.processes.append(process)
                self.slot_of[process] = slot
                self.connections.append(ours)
                self.starting[ours] = process
        finally:
            for signum, handler in previous.items():
                signal.signal(signum, handler)
            if _CAN_HOLD:
                signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
        self.slots = len(self.processes)
        return None

    def room(self, held, size):
        return bool(self.idle)

    def _lost_at_work(self, process, batch):
        process.join(1)
        # The entry it had begun: the board holds the position of the last one it started.
        working = _SLOT.unpack_from(self.board, self.slot_of[process] * _SLOT.size)[0]
        entry = dict(batch.entries).get(working, batch.entries[0][1])
        # The batch's earlier entries are complete, but their lines died with the worker: the
        # run ends at the batch's first entry.
        return Lost(batch.entries[0][0], "the worker process %d %s while it worked on %r; the "
                    "run stopped there (the files of that input may be incomplete)"
                    % (process.pid, _describe_end(process),
                       os.path.join(batch.settings.in_dir, entry)), False)

    def send(self, batch):
        connection, process = self.idle.popitem()
        try:
            connection.send(batch)
        except (IOError, OSError):
            return [self._lost_at_work(process, batch)]
        self.busy[connection] = (process, batch)
        return []

    def waiting(self):
        return bool(self.busy or self.starting or self.idle)

    def wait(self):
        events = []
        for connection in _wait(list(self.busy) + list(self.starting) + list(self.idle)):
            try:
                message = connection.recv()
            except (EOFError, IOError, OSError):
                message = None
            if connection in self.busy:
                process, batch = self.busy.pop(connection)
                if message is None:
                    events.append(self._lost_at_work(process, batch))
                    continue
                _, results, seconds = message
                events.append(Done(batch, results, seconds))
                self.idle[connection] = process
            elif connection in self.starting:
                process = self.starting.pop(connection)
                if message is not None and message[0] == "ready":
                    self.idle[connection] = process
                    continue
                process.join(1)
                if message is not None and message[0] == "broken":
                    text = "the worker process %d could not start:\n%s" % (
                        process.pid, message[1].rstrip("\n"))
                else:
                    text = "the worker process %d %s before it was ready for work" % (
                        process.pid, _describe_end(process))
                events.append(Lost(None, text, True))
            else:  # an idle worker's pipe is readable only once the worker is gone
                process = self.idle.pop(connection)
                process.join(1)
                events.append(Lost(None, "the worker process %d %s while it waited for work"
                                   % (process.pid, _describe_end(process)), True))
        return events

    def close(self):
        """Ends every worker: each finishes the step it is in, so that no file is cut short."""
        for connection in self.connections:
            try:
                connection.close()
            except (IOError, OSError):
                pass
        self.connections, self.starting, self.idle, self.busy = [], {}, {}, {}
        for process in self.processes:
            if process.is_alive():
                process.terminate()
        for process in self.processes:
            process.join(10)
            if process.is_alive():
                os.kill(process.pid, signal.SIGKILL)
                process.join()
        self.processes = []
