"""A local file written whole or not at all: the rule that the run records and the shards share."""

from __future__ import absolute_import

import os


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
