"""A file written whole or not at all, and the partial names it goes under meanwhile: the rules
that the listings, the run records, the labels and the shards share."""

from __future__ import absolute_import

import os

# The engine's own partial names begin so too (driver/names.h): no listing takes such a name
# for an input, at any depth, since a run's workers make and remove them while others list.
PARTIAL_PREFIX = ".swivel-partial-"


def is_partial_name(path):
    """Whether the last part of `path` (a name, a path under a tree, or a store's key) is a
    partial name."""
    return path.replace(os.sep, "/").rsplit("/", 1)[-1].startswith(PARTIAL_PREFIX)


def write_whole(partial, target, write):
    """write(partial) makes the file under its partial name, which is then renamed over
    `target`; on any failure, an interrupt included, the partial file is removed and the
    failure passes on, so that `target` is the old file or the new one, never a part."""
    try:
        write(partial)
        os.rename(partial, target)
    except BaseException:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise
