"""The runner of a parallel run: the transport that its settings choose, the stop signals
answered while it runs, and the scheduling loop over that transport. What the engine calls
(`prepare`, then `Runner.run` and `Runner.close`); the loop itself (`scheduling`) knows no
concrete transport."""

from __future__ import absolute_import

import os
import signal
import sys

from _swivel_command.protocol import error_ending
from _swivel_command.scheduling import schedule
from _swivel_command.transport import STOP_SIGNALS


def prepare(settings):
    """The runner of a parallel run's settings, or None when the run cannot start (said on
    standard error)."""
    if settings.scheduler is None:
        from _swivel_command.processes import Processes
        jobs = available_cores() if settings.jobs < 0 else settings.jobs
        return Runner(Processes(jobs))
    # Dask is there: the command line has checked it (`command_line.MissingExtra`).
    from _swivel_command.cluster import connect
    try:
        transport = connect(settings.scheduler, settings.storage)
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


def _freeze_what_lives_on():
    """The objects the command has made so far (the imported libraries, Dask's among them,
    and the listing) live until the run ends: the collector leaves them out of its passes,
    which would otherwise walk all of them again and again as the results come in. No pass
    before: the imports leave little garbage, and a full pass over Dask's objects costs a
    short run more (25 ms) than that garbage's memory is worth."""
    import gc
    if hasattr(gc, "freeze"):  # 3.7 and later
        gc.freeze()


class Stopped(BaseException):
    """Raised in the command by SIGTERM or SIGHUP while a parallel run is under way: the run
    unwinds, its transport stops the workers, and the command exits with `status` (128 plus
    the signal's number, as a shell reports a process that the signal ended)."""

    def __init__(self, signum):
        BaseException.__init__(self, signum)
        self.status = 128 + signum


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
                for result in schedule(self.transport, settings, names, waits):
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
