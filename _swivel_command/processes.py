"""`--jobs`: the transport of worker processes on this machine, each with a pipe to the
command. A worker runs its batches through `_swivel_engine.run_entries`, in a module of its
own, with the one-process run's statements."""

from __future__ import absolute_import

import errno
import os
import select
import signal
import sys
import time
import traceback

from _swivel_command.protocol import merged
from _swivel_command.scheduling import Done, Lost

# Seconds of work a batch should hold: a pipe message costs the command far less, and the
# run's end is not held up by one long batch.
BATCH_SECONDS = 0.2


class _Stop(BaseException):
    """Raised in a worker by SIGTERM, between two steps, so that no file is left half written."""


def _stop(signum, frame):
    raise _Stop()


def _worker(connection, inherited):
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
            results = merged(_swivel_engine.run_entries(batch))
            connection.send(("done", results, time.time() - started))
        # Inside the block: a stop that comes before this line is caught below, and one after
        # it ends the process, instead of an exception in the host's exit.
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    except _Stop:
        return
    except (IOError, OSError):
        return  # the command is gone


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


class Processes(object):
    """Worker processes forked from the command once its set-up is done, after the module's
    initialization has returned: a worker holds the command's loaded libraries, and makes
    the module namespace of its entries itself."""

    batch_seconds = BATCH_SECONDS
    idle_text = "every worker process has ended"

    def __init__(self, count):
        self.count = count
        self.processes = []
        self.connections = []  # the command's end of every worker's pipe
        self.starting = {}  # connection -> process, not yet ready
        self.idle = {}      # connection -> process, ready for work
        self.busy = {}      # connection -> (process, batch)
        self.slots = count

    def start(self, settings):
        import multiprocessing
        context = multiprocessing.get_context("fork") if hasattr(
            multiprocessing, "get_context") else multiprocessing
        # An interrupt during the forks would leave a child that has not yet ignored it.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            for _ in range(min(self.count, settings.num)):
                ours, theirs = context.Pipe()
                process = context.Process(target=_worker, args=(theirs, list(self.connections)))
                process.daemon = True
                process.start()
                theirs.close()
                self.processes.append(process)
                self.connections.append(ours)
                self.starting[ours] = process
        finally:
            signal.signal(signal.SIGINT, previous)
        self.slots = len(self.processes)
        return None

    def room(self, held, size):
        return bool(self.idle)

    def _lost_at_work(self, process, batch):
        process.join(1)
        return Lost(batch.entries[0][0], "the worker process %d %s while it worked on %r; the "
                    "run stopped there (the files of that input may be incomplete)"
                    % (process.pid, _describe_end(process), batch.entries[0][1]), False)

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
