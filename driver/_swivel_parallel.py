"""The `swivel` command's batch over worker processes (`--jobs`) or a Dask cluster
(`--scheduler`), installed as `_swivel_parallel`; the command calls `run_on_workers(jobs)` or
`run_on_cluster(address)` after reading its options, with the remaining arguments in
`sys.argv`.

Both write the files the one-process run writes, byte for byte, and print its progress lines
in its order, each only once its file is complete. What that run refuses is refused here
before anything is written; a failure names the step of the run where it happened, as that
run's traceback does.

Written for every host the module supports (2.7 and 3.x). Nothing here imports OpenCV or
NumPy in the command's own process: worker processes are forked from it, and a fork taken
after OpenCV or OpenBLAS started their thread pools can deadlock in the child.
"""

from __future__ import print_function

import errno
import os
import select
import signal
import stat
import sys
import traceback

INTERRUPTED = 130

try:
    _FileExistsError = FileExistsError
except NameError:  # 2.7
    _FileExistsError = OSError

# Seconds to reach a scheduler before the run is given up, with nothing written.
CONNECT_TIMEOUT = 10

# Set before NumPy loads in a worker: the batch's only linear algebra is a 2x3 matrix, and
# idle BLAS threads in every worker would take the cores the workers need.
_SINGLE_THREAD_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS",
                            "VECLIB_MAXIMUM_THREADS", "NUMEXPR_NUM_THREADS")


class Failure(Exception):
    """The run's end: `text` is printed on standard error as it stands."""

    def __init__(self, text):
        Exception.__init__(self, text)
        self.text = text


def _entry_text(line, exc_type, value):
    # The one-process run prints the host's traceback, whose only entry is the module's.
    return ('Traceback (most recent call last):\n  File "swivel", line %d, in init swivel\n%s'
            % (line, "".join(traceback.format_exception_only(exc_type, value))))


class at(object):
    """`with at(line):` turns an exception of the block into the Failure the one-process run
    reports for that line. Interrupts and exits pass through."""

    def __init__(self, line):
        self.line = line

    def __enter__(self):
        return self

    def __exit__(self, exc_type, value, tb):
        if exc_type is None or not issubclass(exc_type, Exception) or \
                issubclass(exc_type, Failure):
            return False
        raise Failure(_entry_text(self.line, exc_type, value))


def _unpack(value, count):
    """`a, b, c = value` with the messages of the one-process run."""
    items = []
    iterator = iter(value)
    for item in iterator:
        if len(items) == count:
            raise ValueError("too many values to unpack (expected %d)" % count)
        items.append(item)
    if len(items) < count:
        raise ValueError("need more than %d value%s to unpack"
                         % (len(items), "" if len(items) == 1 else "s"))
    return items


def _angle_step(argv, index):
    step = int(argv[index])
    if not step > 0:
        raise ValueError("the angle step must be a whole number of degrees above 0, not %s"
                         % step)
    return step


class Plan(object):
    """A run's directories and entries, and the order in which entries may be written."""

    def __init__(self, in_dir, out_dir, step):
        self.in_dir = in_dir
        self.out_dir = out_dir
        self.step = step
        # The strings are compared, not the directories they name, as the one-process run does.
        self.in_place = in_dir == out_dir
        self.first_angle = step if self.in_place else 0
        self.names = []
        self.protected = None
        # For entry k, the earlier entries that write one of its output names: the later
        # write must win, as in the one-process run.
        self.after = []

    @property
    def count(self):
        return len(self.names)

    def entry(self, index):
        name = self.names[index]
        return os.path.join(self.in_dir, name), os.path.splitext(name)[0]

    def angles(self):
        return list(range(self.first_angle, 360, self.step))


def read_arguments(argv):
    """Lines 41 to 48 of the run: directories and step, nothing made yet."""
    with at(41):
        in_dir = argv[1]
    out_dir = in_dir
    if len(argv) == 4:
        with at(45):
            out_dir = argv[2]
        with at(46):
            step = _angle_step(argv, 3)
    else:
        with at(48):
            step = _angle_step(argv, 2)
    return Plan(in_dir, out_dir, step)


def list_inputs(plan):
    """Lines 50 to 54: the output directory made, the listing taken."""
    with at(50):
        present = os.path.exists(plan.out_dir)
    if not present:
        with at(51):
            os.makedirs(plan.out_dir)
    with at(53):
        plan.names = os.listdir(plan.in_dir)
        if os.path.realpath(plan.in_dir) == os.path.realpath(plan.out_dir):
            plan.protected = frozenset(plan.names)


_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"))


def _check_readable(in_file):
    """What the read step refuses: a path the file system encoding cannot take (a name that
    did not decode, held as surrogate escapes on 3.x; every name is bytes on 2.7), and an
    entry that reading could block on or never end (found by stat, which never opens it). An
    entry that cannot be stated goes on to the reader, whose failure names it."""
    if sys.version_info[0] >= 3:
        encoding = sys.getfilesystemencoding()
        try:
            in_file.encode(encoding)
        except UnicodeError:
            raise ValueError("refusing %r: its name is not valid in the file-system encoding "
                             "(%s)" % (in_file, encoding))
    try:
        mode = os.stat(in_file).st_mode
    except (IOError, OSError):
        return  # the reader reports what it cannot read
    for test, kind in _KINDS:
        if test(mode):
            raise OSError("refusing to read %r: it is %s, not a regular file or a directory"
                          % (in_file, kind))


def _refuse_to_overwrite(source, destination):
    """The error of a refused move, as the one-process run raises it on this host: a failed
    rename's form, "[Errno 17] File exists: 'source' -> 'destination'"."""
    if sys.version_info[0] >= 3:
        return _FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), source, None,
                                destination)
    # 2.7's OSError holds one file name: both go into the message.
    return OSError(errno.EEXIST, "%s: %r -> %r" % (os.strerror(errno.EEXIST), source,
                                                   destination))


def _refuse_input(out_file):
    return _FileExistsError("refusing to write %r: it is an input of this run" % out_file)


def check_plan(plan):
    """Every refusal of the one-process run that the listing and the file system show, for
    every entry in listing order, before anything is written; records which entries must
    wait for earlier ones."""
    # The names the output directory holds at each entry's turn, when it is the input one.
    present = set(plan.names) if plan.in_place else None
    last_writer = {}
    for index, entry in enumerate(plan.names):
        with at(56):
            stem = os.path.splitext(entry)[0]
        with at(57):
            in_file = os.path.join(plan.in_dir, entry)
        with at(58):
            _check_readable(in_file)
        if plan.in_place:
            destination = "{}_0.jpg".format(stem)
            with at(63):
                if destination in present:
                    raise _refuse_to_overwrite(in_file, os.path.join(plan.out_dir, destination))
            present.discard(entry)
            present.add(destination)
        waits_for = set()
        for angle in plan.angles():
            out_name = "{}_{}.jpg".format(stem, angle)
            if plan.protected is not None and out_name in plan.protected:
                with at(80):
                    raise _refuse_input(os.path.join(plan.out_dir, out_name))
            if out_name in last_writer:
                waits_for.add(last_writer[out_name])
            last_writer[out_name] = index
            if present is not None:
                present.add(out_name)
        plan.after.append(waits_for)


def _hand_over(in_file, out_file):
    """Line 63: the input becomes its own 0-degree copy, never replacing a file."""
    import shutil
    if os.path.lexists(out_file):
        raise _refuse_to_overwrite(in_file, out_file)
    shutil.move(in_file, out_file)


class _Sweep(object):
    """Lines 69 to 80 for one image, in a worker: rotated, size restored, encoded or written."""

    def __init__(self):
        import cv2
        import numpy
        import swivel
        from boxfit import resize
        cv2.setNumThreads(1)
        self.cv2, self.np, self.rotate_image, self.resize = cv2, numpy, swivel.rotate_image, resize

    def copies(self, img, stem, first_angle, step):
        """Yields (out_name, image) for every angle, raising Failure at the failing step."""
        angle = first_angle
        while angle < 360:
            with at(70):
                h_inp, w_inp, _ = _unpack(self.np.shape(img), 3)
            with at(71):
                rotated = self.rotate_image(img, float(angle))
            with at(72):
                h_rot, w_rot, _ = _unpack(self.np.shape(rotated), 3)
            with at(75):
                changed = h_inp != h_rot or w_inp != w_rot
            if changed:
                with at(76):
                    rotated, _, _ = _unpack(self.resize(rotated, w_inp, h_inp, 1), 3)
            with at(78):
                out_name = "{}_{}.jpg".format(stem, angle)
            yield out_name, rotated
            angle += step


# --- worker processes on this machine ---------------------------------------------------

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


class _Stop(BaseException):
    """Raised in a worker by SIGTERM, between two steps, so that no file is left half written."""


def _stop(signum, frame):
    raise _Stop()


def _worker(connection, inherited, plan):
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
    for variable in _SINGLE_THREAD_VARIABLES:
        os.environ[variable] = "1"
    try:
        try:
            sweep = _Sweep()
            import cv2
        except Exception:
            connection.send(("broken", traceback.format_exc()))
            sys.exit(1)
        # From here on a stop waits for the step in progress, so that no file is cut short.
        signal.signal(signal.SIGTERM, _stop)
        connection.send(("ready",))
        _serve(plan, sweep, cv2, connection)
        # Inside the block: a stop that comes before this line is caught below, and one after
        # it ends the process, instead of an exception in the host's exit.
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    except _Stop:
        return
    except (IOError, OSError):
        return  # the command is gone


def _serve(plan, sweep, cv2, connection):
    """Entries by index until the command sends None or closes the pipe."""
    while True:
        try:
            index = connection.recv()
        except EOFError:
            return
        if index is None:
            return
        failure = None
        try:
            _process_file(plan, index, sweep, cv2, connection)
        except Failure as error:
            failure = error.text
        connection.send(("end", index, failure))


def _process_file(plan, index, sweep, cv2, connection):
    in_file, stem = plan.entry(index)
    with at(58):
        img = cv2.imread(in_file)
    if plan.in_place:
        out_name = "{}_0.jpg".format(stem)
        out_file = os.path.join(plan.out_dir, out_name)
        with at(63):
            _hand_over(in_file, out_file)
        connection.send(("wrote", index, out_name, 64))
    for out_name, rotated in sweep.copies(img, stem, plan.first_angle, plan.step):
        with at(79):
            out_file = os.path.join(plan.out_dir, out_name)
        with at(80):
            if plan.protected is not None and out_name in plan.protected:
                raise _refuse_input(out_file)
            if not cv2.imwrite(out_file, rotated):
                raise OSError("could not write %r: the image writer reported a failure"
                              % out_file)
        connection.send(("wrote", index, out_name, 81))


class _Progress(object):
    """Progress lines in listing order: an entry's lines are held until every earlier entry
    is complete, and printed as soon as they are."""

    def __init__(self, count):
        self.count = count
        self.head = 0
        self.held = {}
        self.complete = set()

    def wrote(self, index, out_name, line):
        if index == self.head:
            self._print(index, out_name, line)
        else:
            self.held.setdefault(index, []).append((out_name, line))

    def finished(self, index):
        self.complete.add(index)
        while self.head in self.complete:
            self.head += 1
            for out_name, line in self.held.pop(self.head, ()):
                self._print(self.head, out_name, line)

    def _print(self, index, out_name, line):
        with at(line):
            sys.stdout.write("{}/{} {}\n".format(index + 1, self.count, out_name))
            sys.stdout.flush()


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


class _Workers(object):
    """Forked worker processes, each with a pipe to the command."""

    def __init__(self, count, plan):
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
                                          args=(theirs, list(self.connections), plan))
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


def run_local(plan, jobs):
    progress = _Progress(plan.count)
    workers = _Workers(min(jobs, plan.count), plan)
    try:
        return _dispatch(plan, workers, progress)
    finally:
        workers.stop()


def _dispatch(plan, workers, progress):
    waiting = list(range(plan.count))
    starting = dict(zip(workers.connections, workers.processes))  # not yet ready for work
    idle = {}  # connection -> process, ready
    busy = {}  # connection -> (process, index)
    done = set()
    failures = {}  # index -> text

    def ended(process, index):
        failures[index] = (
            "swivel: error: the worker process %d %s while it worked on %r; the run stopped "
            "there (the files of that input may be incomplete)"
            % (process.pid, _describe_end(process), plan.entry(index)[0]))

    def lost(text):
        # A worker gone without an input of its own stops the run before the first entry that
        # has not begun: the entries in progress finish, as they do after a failing entry.
        failures[min(waiting) if waiting else plan.count] = text

    while True:
        first_failure = min(failures) if failures else plan.count
        if failures and progress.head >= first_failure:
            raise Failure(failures[first_failure])
        # Once an entry has failed nothing after it starts; the entries before it finish.
        while idle:
            ready = [k for k in waiting if k < first_failure and plan.after[k] <= done]
            if not ready:
                break
            connection, process = idle.popitem()
            try:
                connection.send(ready[0])
            except (IOError, OSError):
                process.join(1)
                ended(process, ready[0])
                first_failure = min(failures)
                continue
            waiting.remove(ready[0])
            busy[connection] = (process, ready[0])
        if not busy and not [k for k in waiting if k < first_failure]:
            if failures:
                raise Failure(failures[min(failures)])
            return 0
        watched = list(busy) + list(starting) + list(idle)
        if not watched:  # every worker is gone, and each one's end is a failure
            raise Failure(failures[min(failures)])
        for connection in _wait(watched):
            try:
                message = connection.recv()
            except (EOFError, IOError, OSError):
                message = None
            if connection in busy:
                process, index = busy[connection]
                if message is not None and message[0] == "wrote":
                    progress.wrote(*message[1:])
                    continue
                del busy[connection]
                if message is None:
                    process.join(1)
                    ended(process, index)
                else:
                    idle[connection] = process
                    if message[2] is None:
                        done.add(index)
                        progress.finished(index)
                    else:
                        failures[index] = message[2]
            elif connection in starting:
                process = starting.pop(connection)
                if message is not None and message[0] == "ready":
                    idle[connection] = process
                elif message is not None and message[0] == "broken":
                    process.join(1)
                    lost("swivel: error: the worker process %d could not start:\n%s"
                         % (process.pid, message[1]))
                else:
                    process.join(1)
                    lost("swivel: error: the worker process %d %s before it was "
                         "ready for work" % (process.pid, _describe_end(process)))
            else:  # an idle worker's pipe is readable only once the worker is gone
                process = idle.pop(connection)
                process.join(1)
                lost("swivel: error: the worker process %d %s while it waited for "
                     "work" % (process.pid, _describe_end(process)))


# --- a Dask cluster ------------------------------------------------------------------------

def rotate_encoded(data, stem, first_angle, step):
    """The task a Dask worker runs for one input: its bytes decoded, every copy encoded as
    JPEG. Returns ([(out_name, bytes)], failure text or None); a failure keeps the copies
    made before it, as the one-process run keeps the files written before it."""
    sweep = _sweep_of_this_worker()
    cv2, np = sweep.cv2, sweep.np
    outputs = []
    try:
        with at(58):
            img = None
            if data:
                img = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR)
        for out_name, rotated in sweep.copies(img, stem, first_angle, step):
            with at(80):
                encoded, buffer = cv2.imencode(".jpg", rotated)
                if not encoded:
                    raise OSError("could not write %r: the image writer reported a failure"
                                  % out_name)
            outputs.append((out_name, buffer.tobytes()))
    except Failure as error:
        return outputs, error.text
    return outputs, None


_worker_sweep = []


def _sweep_of_this_worker():
    if not _worker_sweep:
        _worker_sweep.append(_Sweep())
    return _worker_sweep[0]


def _read_bytes(in_file):
    # What cannot be read is an image that cannot be decoded, as for the reader itself.
    try:
        with open(in_file, "rb") as source:
            return source.read()
    except (IOError, OSError):
        return None


def _write_bytes(out_file, data):
    try:
        with open(out_file, "wb") as target:
            target.write(data)
    except (IOError, OSError):
        try:
            os.remove(out_file)
        except (IOError, OSError):
            pass
        raise OSError("could not write %r: the image writer reported a failure" % out_file)


def connect(address):
    try:
        from distributed import Client
    except ImportError:
        raise Failure('swivel: error: --scheduler needs Dask; install it with '
                      'pip install "swivel[dask]"')
    try:
        return Client(address, timeout=CONNECT_TIMEOUT, set_as_default=False)
    except Exception as error:
        raise Failure("swivel: error: cannot reach the Dask scheduler at %s: %s"
                      % (address, error))


def run_dask(plan, client):
    from distributed import as_completed
    progress = _Progress(plan.count)
    threads = sum(client.nthreads().values()) or 1
    window = max(4, 2 * threads)  # inputs held at once: memory bounded by the cluster's size
    pending = as_completed(loop=client.loop)
    futures = {}
    results = {}
    submitted = 0

    def submit_more(submitted):
        while submitted < plan.count and submitted - progress.head < window:
            in_file, stem = plan.entry(submitted)
            future = client.submit(rotate_encoded, _read_bytes(in_file), stem,
                                   plan.first_angle, plan.step, pure=False)
            futures[future] = submitted
            pending.add(future)
            submitted += 1
        return submitted

    try:
        submitted = submit_more(submitted)
        for future in pending:
            index = futures.pop(future)
            try:
                results[index] = future.result()
            except Exception as error:
                results[index] = ([], "swivel: error: the Dask task for %r failed: %s: %s" % (
                    plan.entry(index)[0], type(error).__name__, error))
            while progress.head in results:
                _write_outputs(plan, progress, progress.head, results.pop(progress.head))
            submitted = submit_more(submitted)
        return 0
    finally:
        for future in futures:
            future.cancel()


def _write_outputs(plan, progress, index, result):
    outputs, failure = result
    in_file, stem = plan.entry(index)
    if plan.in_place:
        out_name = "{}_0.jpg".format(stem)
        with at(63):
            _hand_over(in_file, os.path.join(plan.out_dir, out_name))
        progress.wrote(index, out_name, 64)
    for out_name, data in outputs:
        with at(80):
            _write_bytes(os.path.join(plan.out_dir, out_name), data)
        progress.wrote(index, out_name, 81)
    if failure is not None:
        raise Failure(failure)
    progress.finished(index)


# --- the entry ---------------------------------------------------------------------------

def run_on_workers(jobs):
    """`--jobs`: `jobs` worker processes (above 0), or one per core for -1; the exit status."""
    return _run(jobs, None)


def run_on_cluster(address):
    """`--scheduler`: the Dask cluster whose scheduler listens at `address`; the exit status."""
    return _run(0, address)


def _run(jobs, scheduler):
    client = None
    try:
        try:
            plan = read_arguments(sys.argv)
            if scheduler is not None:
                client = connect(scheduler)
            list_inputs(plan)
            check_plan(plan)
            if plan.count == 0:
                return 0
            if client is not None:
                return run_dask(plan, client)
            return run_local(plan, available_cores() if jobs < 0 else jobs)
        finally:
            if client is not None:
                client.close()
    except Failure as failure:
        try:
            sys.stdout.flush()
        except (IOError, OSError):
            pass
        sys.stderr.write(failure.text.rstrip("\n") + "\n")
        return 1
    except KeyboardInterrupt:
        return INTERRUPTED
