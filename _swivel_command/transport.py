"""The interface between the scheduling loop and a transport (how batches reach workers), and
the events a transport answers with; both transports, `processes` and `cluster`, implement it.
A leaf: it imports nothing of the package, so that the loop and the transports meet here."""

from __future__ import absolute_import

import signal
from collections import namedtuple

# A batch that a worker has finished: its `protocol.Result`s, in its entries' order, and the
# seconds it took there.
Done = namedtuple("Done", "batch results seconds")

# An ending of the transport's own at `position` (None: the first entry not handed out yet),
# after which no entry is handed out at all when `final`.
Lost = namedtuple("Lost", "position text final")

# The signals that ask a command to end (a kill, a closed terminal); an interrupt has its own
# ending (status 130) in every mode. A transport keeps them from its workers, which the
# command stops itself.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


class Transport(object):
    """How batches reach workers. It knows nothing of images or of the order of the run; the
    loop knows nothing of how a batch travels."""

    # The batches it works on at once (for the batch size).
    slots = 1
    # The seconds of work a batch should hold, and the fewest it may hold toward the end of
    # a run (where batches shrink so that the slots end together).
    batch_seconds = 1.0
    least_seconds = 0.1
    # The batches that a slot holds at once: the one it works on and those queued behind it.
    depth = 1
    # The error when nothing is out and nothing can answer.
    idle_text = "no worker can answer"

    def start(self, settings):
        """Before the first batch, once the command's set-up is done: None, or the text of
        an error that ends the run before anything is sent."""
        raise NotImplementedError

    def room(self, held, size):
        """Whether another batch of `size` entries may go out now, with `held` completed
        entries waiting for an earlier one."""
        raise NotImplementedError

    def send(self, batch):
        """Hands a `protocol.Batch` out; returns a list of events."""
        raise NotImplementedError

    def waiting(self):
        """Whether a batch is out or a worker may still answer."""
        raise NotImplementedError

    def wait(self):
        """Blocks until something happens; returns a list of events."""
        raise NotImplementedError

    def close(self):
        """Ends its workers (each between two files); may be called again."""
        raise NotImplementedError
