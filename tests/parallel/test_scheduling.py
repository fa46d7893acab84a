"""The scheduling loop of the parallel modes against a transport of the test's own: the order
of the results (`Order`), the waits within a batch (`Queue`), the batch sizes (`Pace`), and the
loop's answers to the transport's events."""

from __future__ import absolute_import, division, print_function

import pytest

from _swivel_command.protocol import Line, Result
from _swivel_command.scheduling import LARGEST_BATCH, Order, Pace, Queue, schedule
from _swivel_command.transport import Done, Lost, Transport


def done(position, failed=False):
    ending = ("the entry %d failed" % position) if failed else None
    return Result(position, [Line(1, "copy of %d" % position, "", False, None)], ending)


class Recorded(Transport):
    """Workers played by the test: `answer(out)` takes a batch out and says what became of it
    (by default: done, in the order sent); the entries of every batch sent are kept."""

    def __init__(self, slots=2, answer=None, refused=None):
        self.slots = slots
        self.batch_seconds = 1.0
        self.idle_text = "nothing can answer"
        self.answer = answer or answer_each()
        self.refused = refused
        self.out = []
        self.sent = []

    def start(self, settings):
        return self.refused

    def room(self, held, size):
        return len(self.out) < self.slots

    def send(self, batch):
        self.out.append(batch)
        self.sent.append([position for position, _ in batch.entries])
        return []

    def waiting(self):
        return bool(self.out)

    def wait(self):
        return self.answer(self.out)

    def close(self):
        pass


class _Settings(object):
    """What the loop reads of a run's settings: the count of entries."""

    def __init__(self, num):
        self.num = num


def run(transport, count, waits=None):
    settings = _Settings(count)
    names = ["e%d.png" % k for k in range(count)]
    return list(schedule(transport, settings, names, waits or [()] * count))


def answer_each(failing=(), reverse=False):
    """Answers the oldest batch (the newest with `reverse`) with a result for every entry."""
    def answer(out):
        batch = out.pop(-1 if reverse else 0)
        return [Done(batch, [done(p, p in failing) for p, _ in batch.entries], 0.5)]
    return answer


def test_results_come_in_listing_order_whatever_order_the_batches_end_in():
    transport = Recorded(slots=3, answer=answer_each(reverse=True))
    results = run(transport, 7)
    assert [result.position for result in results] == list(range(7))
    assert sorted(p for batch in transport.sent for p in batch) == list(range(7))


def test_the_run_ends_at_the_first_failure_and_nothing_after_it_starts():
    transport = Recorded(slots=1, answer=answer_each(failing=(2,)))
    results = run(transport, 6)
    assert [result.position for result in results] == [0, 1, 2]
    assert results[-1].ending == "the entry 2 failed"
    assert max(p for batch in transport.sent for p in batch) == 2


def test_a_worker_lost_for_good_ends_the_run_at_the_first_entry_not_handed_out():
    def answer(out):
        batch = out.pop(0)
        return [Done(batch, [done(p) for p, _ in batch.entries], 0.5),
                Lost(None, "the worker is gone", True)]
    results = run(Recorded(slots=1, answer=answer), 5)
    assert [result.position for result in results] == [0, 1]
    assert results[-1].lines == [] and "the worker is gone" in results[-1].ending.text


def test_a_lost_batch_ends_the_run_at_its_position():
    def answer(out):
        batch = out.pop(0)
        if batch.entries[0][0] == 1:
            return [Lost(1, "the task failed", False)]
        return [Done(batch, [done(p) for p, _ in batch.entries], 0.5)]
    results = run(Recorded(slots=1, answer=answer), 4)
    assert [result.position for result in results] == [0, 1]
    assert results[-1].ending.text == "swivel: error: the task failed\n"


@pytest.mark.parametrize("refused, idle", [("no workers", False), (None, True)],
                         ids=["refused at start", "nothing can answer"])
def test_a_run_that_cannot_go_on_ends_with_the_transports_text(refused, idle):
    transport = Recorded(refused=refused)
    if idle:
        transport.room = lambda held, size: False  # never sends, nothing out
    results = run(transport, 3)
    assert [result.position for result in results] == [0]
    assert results[0].ending.text == "swivel: error: %s\n" % (refused or "nothing can answer")


def test_order_holds_later_results_until_the_earlier_ones_come():
    order = Order(3)
    order.add(done(2))
    order.add(done(1))
    assert list(order.ready()) == []
    order.add(done(0))
    assert [result.position for result in order.ready()] == [0, 1, 2]
    assert order.finished


def test_order_takes_a_loss_only_where_no_result_is_held():
    order = Order(3)
    order.add(done(1))
    order.lost(1, "gone")
    order.lost(3, "beyond the run")
    order.lost(0, "gone")
    ready = list(order.ready())
    assert [(r.position, r.ending is None) for r in ready] == [(0, False)]
    assert order.finished and order.first_failure == 0


@pytest.mark.parametrize("waits, complete, size, stop, taken", [
    ([(), (), ()], (), 5, 10, [0, 1, 2]),
    ([(), (), ()], (), 2, 10, [0, 1]),
    ([(), (), ()], (), 5, 1, [0]),
    # An entry that waits for one earlier in the same batch goes with it: the worker does
    # that one first.
    ([(), (0,), ()], (), 5, 10, [0, 1, 2]),
], ids=["all", "size", "stop", "wait within the batch"])
def test_queue_takes_entries_in_order(waits, complete, size, stop, taken):
    queue = Queue(["e%d" % k for k in range(len(waits))], waits)
    queue.complete.update(complete)
    assert [position for position, _ in queue.take(size, stop)] == taken


@pytest.mark.parametrize("complete, taken", [((), []), ((0,), [2, 3])],
                         ids=["earlier entry out", "earlier entry complete"])
def test_queue_holds_an_entry_that_waits_for_one_in_an_earlier_batch(complete, taken):
    queue = Queue(["e0", "e1", "e2", "e3"], [(), (), (0,), ()])
    assert [p for p, _ in queue.take(2, 10)] == [0, 1]
    queue.complete.update(complete)
    assert [p for p, _ in queue.take(5, 10)] == taken
    assert queue.remaining == 4 - 2 - len(taken)


def test_queue_closed_hands_out_nothing_more():
    queue = Queue(["e0", "e1"], [(), ()])
    queue.close()
    assert (queue.take(5, 10), queue.remaining) == ([], 0)


def test_pace_starts_with_single_entries_then_fills_the_seconds():
    pace = Pace(slots=2, seconds=1.0)
    assert pace.size(1000) == 1
    pace.took(10, 0.1)  # 10 ms an entry
    assert pace.size(100000) == 100
    # Toward the end each slot has a share of what is left, but never below a tenth.
    assert pace.size(60) == 30
    assert pace.size(4) == 10


def test_pace_believes_a_quicker_batch_at_once_and_a_slower_one_in_part():
    pace = Pace(slots=1, seconds=1.0)
    pace.took(1, 1.0)  # a first batch that paid for the worker's start
    pace.took(10, 0.1)
    assert pace.per_entry == pytest.approx(0.01)
    pace.took(10, 1.1)
    assert pace.per_entry == pytest.approx(0.7 * 0.01 + 0.3 * 0.11)
    pace.took(0, 5.0)  # a batch without results says nothing of the entries
    assert pace.per_entry == pytest.approx(0.7 * 0.01 + 0.3 * 0.11)


def test_pace_never_exceeds_the_largest_batch():
    pace = Pace(slots=1, seconds=1.0)
    pace.took(1000, 1e-9)
    assert pace.size(10 ** 9) == LARGEST_BATCH


def test_pace_probes_each_slot_once_then_shares_what_is_left_among_the_batches_out():
    pace = Pace(slots=2, seconds=1.0, depth=2, least=0.02)
    for _ in range(2):
        assert pace.size(1000) == 1
        pace.sent()
    assert pace.size(1000) == 0  # every slot's probe is out
    pace.took(10, 0.1)  # 10 ms an entry
    assert pace.size(100000) == 100
    # What is left over the four batches out at once, never below 20 ms of work.
    assert [pace.size(remaining) for remaining in (200, 20, 4)] == [50, 5, 2]


def test_the_loop_waits_for_a_probes_answer_before_it_sizes_the_next_batch():
    transport = Recorded(slots=2)
    transport.depth = 2
    transport.room = lambda held, size: len(transport.out) < 4
    results = run(transport, 20)
    assert [result.position for result in results] == list(range(20))
    # Two probes, then a batch sized by the first answer (0.5 s an entry: two fill a second),
    # where a third probe would have gone out had the room alone decided.
    assert transport.sent[:3] == [[0], [1], [2, 3]]
