"""The progress bar of `--progress bar`, installed as `_swivel_command.progress`: one status
line on standard error, redrawn in place on a terminal, printed plainly every few seconds
elsewhere. The driver tells it each copy written, each input done or skipped, and each message
that must stand on a line of its own (a skip). On a terminal the bar takes standard error's
descriptor over while it is drawn (`Relay`), so that what others write there comes out on
lines of its own instead of glued onto the bar.

Written by hand for every host, 2.7 included, where the libraries made for this no longer run.
"""

from __future__ import absolute_import, division

import os
import sys
import threading
import time

REDRAW_SECONDS = 0.1  # a terminal's bar at most this often: drawing costs the command's CPU
PLAIN_SECONDS = 5.0   # the status line where standard error is no terminal

# The time left is shown once the rate has settled, and from the recent rate: the first
# inputs cost the start of the workers and the first reads, and an estimate from them is far
# off (2:49 and then 0:44 for a run of 12 s). Shown after STEADY_SECONDS, from the inputs done
# over the last WINDOW_SECONDS (at least half of them measured).
STEADY_SECONDS = 3.0
WINDOW_SECONDS = 5.0


def _clock(seconds):
    seconds = int(round(seconds))
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def _text_stream(descriptor):
    # The meter's own writes are `str`: bytes on 2.7; on 3.x text, which a terminal whose
    # encoding lacks a character shows replaced rather than failing.
    if sys.version_info[0] < 3:
        return os.fdopen(descriptor, "w")
    import io
    return io.open(descriptor, "w", encoding=getattr(sys.stderr, "encoding", None) or "utf-8",
                   errors="replace")


def _shown_safely(show, data):
    # The relay's thread must outlive a line it cannot show: the next one may show.
    try:
        show(data)
    except Exception:  # noqa: BLE001 (nothing to report it to but the terminal itself)
        pass


class Relay(object):
    """Standard error's descriptor, taken over while a terminal's bar is drawn: whatever else
    writes there (OpenCV's JPEG decoder prints "Premature end of JPEG file" straight to
    descriptor 2) comes through a pipe, a line at a time, to `show`; the terminal itself is
    kept as `terminal`, a descriptor of its own. Processes forked before it began keep the
    terminal."""

    def __init__(self, show):
        self.terminal = os.dup(2)
        self.read, write = os.pipe()
        os.dup2(write, 2)
        os.close(write)
        self.thread = threading.Thread(target=self._pump, args=(show,))
        self.thread.daemon = True
        self.thread.start()

    def _pump(self, show):
        pending = b""
        while True:
            try:
                chunk = os.read(self.read, 65536)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                _shown_safely(show, line + b"\n")
        if pending:
            _shown_safely(show, pending + b"\n")

    def close(self):
        """Descriptor 2 is the terminal again; what the pipe held is shown first."""
        os.dup2(self.terminal, 2)
        # The pipe ends once no writer holds it, and a worker forked meanwhile may for a while:
        # what it holds is waited for, not its end.
        deadline = time.time() + 0.5
        while self.thread.is_alive() and _unread(self.read) and time.time() < deadline:
            time.sleep(0.01)
        self.thread.join(0.05)
        if not self.thread.is_alive():
            os.close(self.read)
        os.close(self.terminal)


def _unread(descriptor):
    import fcntl
    import struct
    import termios
    try:
        held = fcntl.ioctl(descriptor, termios.FIONREAD, struct.pack("i", 0))
    except (IOError, OSError):
        return 0
    return struct.unpack("i", held)[0]


class Meter(object):
    """The counts of one run and their display on `stream`. The methods may be called from
    the relay's thread as well as the run's: each holds the meter's lock."""

    def __init__(self, total, stream=None, clock=time.time, relay=False):
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        self.clock = clock
        self.started = clock()
        self.done = self.copies = self.skips = 0
        isatty = getattr(self.stream, "isatty", None)
        self.terminal = bool(isatty and isatty())
        self.drawn = None  # when the status was last shown; None: not yet
        self.showing = False  # a terminal's bar stands on the current line
        self.samples = []  # (time, inputs done) at each status within the last window
        self.lock = threading.Lock()
        self.relay = None
        if relay and self.terminal:
            self.stream.flush()
            self.relay = Relay(self._foreign)
            self.stream = _text_stream(os.dup(self.relay.terminal))

    def copied(self, text):
        """A progress line's copies (consecutive lines of one statement come joined)."""
        with self.lock:
            self.copies += text.count("\n") + 1
            self._maybe_show()

    def entry_done(self):
        with self.lock:
            self.done += 1
            self._maybe_show()

    def entry_skipped(self):
        with self.lock:
            self.done += 1
            self.skips += 1
            self._maybe_show()

    def message(self, text):
        """`text` (a whole line) on a line of its own, the bar drawn again under it."""
        with self.lock:
            self._message(text)

    def _foreign(self, data):
        # A line that another writer sent to standard error, as it wrote it.
        text = data if isinstance(data, str) else data.decode("utf-8", "replace")
        with self.lock:
            self._message(text)

    def _message(self, text):
        self._clear()
        self.stream.write(text)
        self.stream.flush()
        if self.terminal:
            self._show()

    def close(self):
        """The last status, on a line of its own; standard error given back."""
        with self.lock:
            stream = self.stream
        if self.relay is not None:
            self.relay.close()  # its last lines shown through the lock first
        with self.lock:
            if self.terminal:
                self._show()
                self.stream.write("\n")
            elif self.done:
                self.stream.write(self.status() + "\n")
            self.showing = False
            self.stream.flush()
            if self.relay is not None:
                self.relay = None
                self.stream = sys.stderr
                stream.close()

    def _steady_left(self, now):
        """The seconds left at the recent rate, or None while it has not settled."""
        self.samples.append((now, self.done))
        while len(self.samples) > 2 and now - self.samples[1][0] >= WINDOW_SECONDS:
            self.samples.pop(0)
        then, done_then = self.samples[0]
        if (now - self.started < STEADY_SECONDS or now - then < WINDOW_SECONDS / 2 or
                self.done == done_then):
            return None
        return (self.total - self.done) * (now - then) / (self.done - done_then)

    def status(self):
        now = self.clock()
        elapsed = max(now - self.started, 1e-9)
        rate = self.done / elapsed
        if self.done >= self.total:
            left = _clock(0)
        elif self.done:
            seconds = self._steady_left(now)
            left = "?" if seconds is None else _clock(seconds)
        else:
            left = "?"
        return ("%d/%d inputs | %d copies | %.1f inputs/s | %s left | %d skipped"
                % (self.done, self.total, self.copies, rate, left, self.skips))

    def _maybe_show(self):
        now = self.clock()
        wait = REDRAW_SECONDS if self.terminal else PLAIN_SECONDS
        if self.drawn is None and not self.terminal:
            self.drawn = now  # the first plain line only after a while
        if self.drawn is None or now - self.drawn >= wait:
            if self.terminal:
                self._show()
            else:
                self.stream.write(self.status() + "\n")
                self.stream.flush()
                self.drawn = now

    def _show(self):
        # Back to the line's start, the status, the rest of the line cleared.
        self.stream.write("\r" + self.status() + "\x1b[K")
        self.stream.flush()
        self.showing = True
        self.drawn = self.clock()

    def _clear(self):
        if self.showing:
            self.stream.write("\r\x1b[K")
            self.showing = False


def meter(total):
    return Meter(total, relay=True)
