"""The fuzzer's hostile objects: values whose methods misbehave, lie, raise part-way or change
what holds them, for fuzz_swivel.py's cases to pass as arguments. Kept free of atheris, so that
a finding's objects can be built and looked at without the fuzzer.
"""

import math

import numpy as np


class Bail(BaseException):
    """Raised by hostile objects: not an Exception, so it must pass through untouched."""


class Budget(object):
    """Counts the operations of a family of hostile numbers; the one numbered `fail_at`
    raises. Shared by the numbers derived from one another."""

    def __init__(self, fail_at, error):
        self.left = fail_at
        self.error = error

    def spend(self):
        self.left -= 1
        if self.left == 0:
            raise self.error("hostile operation")


def _clip(value):
    # Keeps every derived value small, so a canvas made from them stays small.
    if isinstance(value, complex):
        value = value.real
    if value != value:
        return value
    return max(-8.0, min(8.0, value))


class Hostile(object):
    """A number that behaves like its value until its budget runs out; its trigonometry
    (the methods NumPy calls for object arrays) stays in the family."""

    def __init__(self, value, budget, wrong=0):
        self.value = _clip(value)
        self.budget = budget
        self.wrong = wrong

    def _derive(self, value):
        self.budget.spend()
        if self.wrong == 1:
            return "not a number"
        if self.wrong == 2:
            return None
        return Hostile(value, self.budget, self.wrong)

    def _other(self, other):
        if isinstance(other, Hostile):
            return other.value
        try:
            return float(other)
        except Exception:
            return 1.0

    def __mul__(self, other):
        return self._derive(self.value * self._other(other))

    __rmul__ = __mul__

    def __add__(self, other):
        return self._derive(self.value + self._other(other))

    __radd__ = __iadd__ = __add__

    def __sub__(self, other):
        return self._derive(self.value - self._other(other))

    def __rsub__(self, other):
        return self._derive(self._other(other) - self.value)

    def __abs__(self):
        self.budget.spend()
        # Hands back the same object, as some number types do for a value already positive.
        return self if self.value >= 0 else Hostile(-self.value, self.budget, self.wrong)

    def __neg__(self):
        return self._derive(-self.value)

    def radians(self):
        return self._derive(self.value * math.pi / 180.0)

    def sin(self):
        return self._derive(math.sin(self.value) if abs(self.value) < 1e6 else 0.0)

    def cos(self):
        return self._derive(math.cos(self.value) if abs(self.value) < 1e6 else 1.0)

    def __float__(self):
        self.budget.spend()
        return float(self.value)

    def __int__(self):
        self.budget.spend()
        return int(self.value) if self.value == self.value else 0

    __index__ = __int__

    def __ceil__(self):
        self.budget.spend()
        if self.wrong == 3:
            return "ceiling"
        return int(math.ceil(self.value)) if self.value == self.value else 0

    def __bool__(self):
        self.budget.spend()
        return bool(self.value)

    def __eq__(self, other):
        self.budget.spend()
        return self.value == self._other(other)

    def __hash__(self):
        return 7


class ChangingShape(object):
    """A shape that reads differently every time."""

    def __init__(self):
        self.reads = 0

    @property
    def shape(self):
        self.reads += 1
        return (self.reads,) * (self.reads % 4)


class ShapeTuple(tuple):
    pass


class ShapeList(list):
    pass


class SlicingTuple(tuple):
    """A tuple whose own subscript answers the slice with something else."""

    answer = None

    def __getitem__(self, key):
        return self.answer


class Subscript(object):
    """A shape with only a subscript, which answers any key with `answer` (or raises it)."""

    def __init__(self, answer):
        self.answer = answer

    def __getitem__(self, key):
        if isinstance(self.answer, type) and issubclass(self.answer, BaseException):
            raise self.answer("subscript")
        if callable(self.answer):
            return self.answer()
        return self.answer


class SelfIterating(object):
    """Sliced into itself, iterated into `count` items and then an error or the end."""

    def __init__(self, count, error):
        self.count = count
        self.error = error

    def __getitem__(self, key):
        return self

    def __iter__(self):
        for k in range(self.count):
            yield k + 3
        if self.error is not None:
            raise self.error("iteration")


class BadIterator(object):
    """iter() of it returns something that is not an iterator."""

    def __getitem__(self, key):
        return self

    def __iter__(self):
        return 5


class WrongTruth(object):
    def __bool__(self):
        return "yes"


class Sized(object):
    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length


class FakeShapeArray(np.ndarray):
    """A real array that reports a different shape of its own."""

    fake = (3, 4)

    @property
    def shape(self):
        return self.fake


class KeyText(str):
    """A keyword of another str type; with `hostile`, its hash collides with a parameter's
    name and, once `armed` (after the mapping is built), its comparison raises."""

    hostile = False
    armed = False

    def __hash__(self):
        return hash(str(self)) if not self.hostile else hash("img")

    def __eq__(self, other):
        if self.armed:
            raise LookupError("keyword comparison")
        return str.__eq__(self, other)


# The errors a hostile object raises: every kind the callees might treat apart, and one that
# is no Exception.
ERRORS = (ValueError, TypeError, KeyError, IndexError, OverflowError, ZeroDivisionError,
          MemoryError, RecursionError, StopIteration, Bail)



class ChoiceText(str):
    """A choice of another str type: with `mode` 1 its comparison says equal to anything, its
    hash is 0 and its repr is no string; with 2 each raises `error`. Only its text counts."""

    mode = 0
    error = ValueError

    def __eq__(self, other):
        if self.mode == 2:
            raise self.error("choice comparison")
        return True if self.mode == 1 else str.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        if self.mode == 2:
            raise self.error("choice hash")
        return 0 if self.mode == 1 else str.__hash__(self)

    def __repr__(self):
        if self.mode == 2:
            raise self.error("choice repr")
        return 5 if self.mode == 1 else str.__repr__(self)


class LyingList(list):
    """A list whose own length and iteration tell other things than its entries: `length` is
    what __len__ answers (an error type is raised), `yields` what __iter__ gives, ending in
    `end` (an error type, or None to stop)."""

    length = 0
    yields = ()
    end = None

    def __len__(self):
        if isinstance(self.length, type):
            raise self.length("length")
        return self.length

    def __iter__(self):
        for item in self.yields:
            yield item
        if self.end is not None:
            raise self.end("iteration")


class LyingSequence(object):
    """A sequence by its subscript alone: entries `items`, then `end` raised (IndexError ends
    it), with a __len__ that answers `length` or raises it."""

    def __init__(self, items, length, end):
        self.items = items
        self.length = length
        self.end = end

    def __len__(self):
        if isinstance(self.length, type):
            raise self.length("length")
        return self.length

    def __getitem__(self, index):
        if isinstance(index, int) and 0 <= index < len(self.items):
            return self.items[index]
        raise self.end("subscript")


class Meddler(object):
    """A fill entry that, read as a number, changes the list that holds it (empties it, cuts it
    after itself, grows it, or replaces every entry, itself among them) and then answers
    `answer`: a float, something that is no float, or an error type to raise."""

    def __init__(self, owner, action, answer):
        self.owner = owner
        self.action = action
        self.answer = answer

    def __float__(self):
        owner = self.owner
        if self.action == 0:
            del owner[:]
        elif self.action == 1:
            position = [k for k, item in enumerate(owner) if item is self]
            del owner[(position[0] if position else 0) + 1:]
        elif self.action == 2:
            owner.extend([0.5] * 8)
        else:
            owner[:] = [float(k) for k in range(len(owner))]
        if isinstance(self.answer, type):
            raise self.answer("meddler")
        return self.answer


def meddled(value):
    # A list holding meddlers: the entries it drops took their references to it along.
    return type(value) is list and any(isinstance(item, Meddler) for item in value)
